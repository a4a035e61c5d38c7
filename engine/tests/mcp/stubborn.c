/* A program that will not end politely: it ignores the end of its standard input and SIGTERM, and
   so does the child it starts. It writes {"child":PID} on standard output, then sleeps. With the
   argument "obey-term" both take SIGTERM as usual. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "obey-term") != 0) signal(SIGTERM, SIG_IGN);
    pid_t child = fork();
    if (child == 0) {
        for (;;) pause();
    }
    printf("{\"child\":%d}\n", (int)child);
    fflush(stdout);
    for (;;) pause();
}
