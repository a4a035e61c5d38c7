// Opening an address with the system's handler: built with the window programs only (it needs
// GIO). The desktop seen here is one of the test's own, set up before GIO first reads the
// environment: one handler, for one scheme, that writes down the address it was given.
#include "app/shell/system_open.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/temp_dir.hpp"
#include "testsupport/wait.hpp"

namespace tavrel::app::shell {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// GIO reads the folders once per process, so one desktop serves every test here.
class SystemOpen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root() = testsupport::make_temp_dir("tavrel-system-open");
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
            g_setenv(name, (root() / name).c_str(), TRUE);
        g_unsetenv("XDG_CURRENT_DESKTOP");
        const fs::path handler = root() / "handler.sh";
        // Written whole, then renamed: the test never reads half an address.
        const std::string part = (root() / "opened.part").string();
        write(handler, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + part + "\" && mv \"" + part + "\" \"" +
                           opened().string() + "\"\n");
        ::chmod(handler.c_str(), 0755);
        write(root() / "XDG_DATA_HOME" / "applications" / "tavrel-check-handler.desktop",
              "[Desktop Entry]\nType=Application\nName=Check handler\nNoDisplay=true\nExec=" + handler.string() +
                  " %u\nMimeType=x-scheme-handler/x-tavrel-check;\n");
        write(root() / "XDG_CONFIG_HOME" / "mimeapps.list",
              "[Default Applications]\nx-scheme-handler/x-tavrel-check=tavrel-check-handler.desktop\n");
    }
    static void TearDownTestSuite() { fs::remove_all(root()); }
    void SetUp() override { fs::remove(opened()); }

    static fs::path& root() {
        static fs::path path;
        return path;
    }
    static fs::path opened() { return root() / "opened"; }
};

// The address is the caller's to choose (the sign-in's authorization page, a link the user
// clicked): whatever its scheme, it goes to the handler the desktop has for it, unchanged.
TEST_F(SystemOpen, AnAddressGoesToTheHandlerOfItsScheme) {
    const std::string address = "x-tavrel-check:page?a=1&b=two";
    ASSERT_EQ(open_with_system(address), std::nullopt);
    ASSERT_TRUE(testsupport::eventually([&] { return fs::exists(opened()); })) << "the handler never ran";
    EXPECT_EQ(read(opened()), address);
}

TEST_F(SystemOpen, AnAddressNoHandlerTakesGivesTheSystemsReason) {
    const auto failed = open_with_system("x-tavrel-unclaimed:page");
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(failed->empty());
    EXPECT_FALSE(fs::exists(opened()));
}

}  // namespace
}  // namespace tavrel::app::shell
