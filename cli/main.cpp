#include "cli/cli.hpp"

int main(int argc, char** argv) { return tavrel::cli::cli_main(argc, argv); }
