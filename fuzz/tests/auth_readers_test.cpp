#include "fuzz/model/auth_readers.hpp"

#include <gtest/gtest.h>

#include "core/json/text_reader.hpp"

namespace tavrel::fuzz {
namespace {

// The fuzz entry aborts when a read value does not survive writing; these inputs reach every
// reader it runs, successfully and not.
TEST(AuthFuzz, SampleInputsSurviveWriteThenRead) {
    constexpr std::string_view samples[] = {
        R"({"type":"oauth2","pkce":false,"scope":"s"})",
        R"(["jwt","RS256","k",true])",
        R"({"type":3,"token":"t"})",
        R"({"theme":"dark","proxy":{"mode":"manual","url":"u"},"agents":{"changes":"allow"}})",
        R"({"mode":"manual","url":"u","bypass":"b"})",
        R"(["close",1000,"bye"])",
        R"({"type":"close","code":1005})",
        R"({"type":"emit","event":"e","args":"[1,{\"a\":null}]","base64":"AA=="})",
        R"({"type":"publish","topic":"t","base64":"AQI"})",
        R"({"type":"grpc","field":"a..b"})",
        R"("powerShell")",
        R"({"recent":[["/a","A",1],{"path":"/b"}],"activeEnv":{"/a":"e","/b":1},"lastWorkspace":null})",
        R"("AQID")",
        R"(null)",
        R"([[[[]]]])",
    };
    for (auto text : samples) {
        SCOPED_TRACE(text);
        auto v = json::parse_json(text);
        ASSERT_TRUE(v);
        fuzz_auth_settings_readers(*v, text);
        fuzz_auth_settings_readers(*v, "AQID");  // the text need not be the value's
    }
}

}  // namespace
}  // namespace tavrel::fuzz
