#include "app/shell/desktop.hpp"

int main(int argc, char** argv) { return tavrel::app::run_desktop(argc, argv); }
