#include "app/shell/update_client.hpp"

#include <gtest/gtest.h>

#include "workspace/model/settings.hpp"

namespace tavrel::app {
namespace {

// The user's settings for their own requests never loosen the updater's connections: only the
// proxy carries over.
TEST(UpdateClient, TakesOnlyTheProxyFromTheSettings) {
    workspace::Settings settings;
    settings.request.verify_tls = false;
    settings.request.timeout_ms = 1000;
    settings.request.connect_timeout_ms = 100;
    settings.request.follow_redirects = false;
    settings.request.max_redirects = 0;
    settings.request.max_response_mb = 1;
    settings.tls.ca_cert_path = "/tmp/user-roots.pem";
    settings.tls.client_cert_path = "/tmp/me.pem";
    settings.tls.client_key_path = "/tmp/me.key";
    settings.proxy = workspace::ManualProxy{"http://user:secret@127.0.0.1:3128", "internal.example"};

    const auto options = update_client_options(settings);
    const engine::http::ClientOptions plain;
    EXPECT_TRUE(options.tls_files.verify_tls);
    EXPECT_EQ(options.tls_files, plain.tls_files);
    EXPECT_EQ(options.timeout, plain.timeout);
    EXPECT_EQ(options.connect_timeout, plain.connect_timeout);
    EXPECT_EQ(options.follow_redirects_enabled, plain.follow_redirects_enabled);
    EXPECT_EQ(options.max_redirects, plain.max_redirects);
    EXPECT_EQ(options.proxy, *engine::http::ProxyConfig::from_settings(
                                 workspace::ManualProxy{"http://user:secret@127.0.0.1:3128", "internal.example"}));

    // A proxy that cannot be used: none.
    settings.proxy = workspace::ManualProxy{"socks9://127.0.0.1:1", ""};
    EXPECT_EQ(update_client_options(settings).proxy, engine::http::ProxyConfig{});
}

}  // namespace
}  // namespace tavrel::app
