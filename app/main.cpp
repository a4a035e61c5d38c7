#include "app/shell/desktop.hpp"
#include "core/process/process.hpp"

int main(int argc, char** argv) {
    tavrel::core::process::open_missing_standard_streams();
    return tavrel::app::run_desktop(argc, argv);
}
