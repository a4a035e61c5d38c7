// The running lab's shared rules: the one way a placeholder name gets a lab value, the call log's
// cap, and the marks of the lab view that tell the front end which steps take an answer or probe.
#include "api/academy/lab_state.hpp"

#include <gtest/gtest.h>

#include "academy/lesson.hpp"

namespace tavrel::api::academy {
namespace {

using ::tavrel::academy::LabCheck;

TEST(LabValueRule, SecretsAndVariablesNeverStandInForEachOther) {
    const LabSecrets secrets{{"", "empty-name"}, {"word", "amber-1234"}};
    const LabVars vars{{"api", "http://127.0.0.1:1"}, {"api", "second"}, {"secret.word", "a variable"}};
    struct Case {
        std::string_view name;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"secret.word", "amber-1234"},  {"secret.", "empty-name"},      // the empty name of the secrets map
        {"secret.other", std::nullopt}, {"api", "http://127.0.0.1:1"},  // the first pair of a name listed twice
        {"word", std::nullopt},         {"secre", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lab_value_lookup(secrets, vars, c.name), c.want);
    }
    // No secrets at all: a "secret." name finds nothing, even though a variable has that name.
    EXPECT_EQ(lab_value_lookup({}, vars, "secret.word"), std::nullopt);
}

TEST(LabValueRule, SecretsOnlyLookupLeavesOtherPlaceholders) {
    ActiveLab lab;
    lab.vars = {{"api", "http://127.0.0.1:9"}};
    lab.secrets = {{"word", "basil-2000"}};
    EXPECT_EQ(lab_placeholder_lookup(lab, true, "api"), std::nullopt);
    EXPECT_EQ(lab_placeholder_lookup(lab, true, "secret.word"), "basil-2000");
    EXPECT_EQ(lab_placeholder_lookup(lab, false, "api"), "http://127.0.0.1:9");
}

TEST(LabStepState, AnswerIsTrimmedAndHintsStopAtTheirNumber) {
    ActiveLab lab;
    lab.steps.resize(2);
    lab.set_answer(0, " \t 42\n ");
    EXPECT_EQ(lab.steps[0].answer, "42");
    lab.set_answer(0, "\xC2\xA0words in it\xE2\x80\x83");  // no-break and em spaces are white space too
    EXPECT_EQ(lab.steps[0].answer, "words in it");
    for (int i = 0; i < 4; ++i) lab.reveal_hint(1, 3);
    EXPECT_EQ(lab.steps[1].hints, 3u);
    // Outside the steps: nothing happens.
    lab.set_answer(2, "x");
    lab.reveal_hint(5, 3);
    EXPECT_EQ(lab.steps.size(), 2u);
}

TEST(CallLog, KeepsTheNewestFourHundred) {
    CallLog log;
    for (int i = 0; i < 401; ++i) log.append(Json{{"method", "http.send"}, {"n", i}});
    ASSERT_EQ(log.size(), 400u);
    const auto entries = log.entries();
    EXPECT_EQ(entries.front()->call["n"], 1);  // the oldest went
    EXPECT_EQ(entries.back()->call["n"], 400);
    int first_seen = -1;
    log.walk_newest_first([&](const CallLog::Entry& e) {
        first_seen = e.call["n"];
        return false;
    });
    EXPECT_EQ(first_seen, 400);
    log.clear();
    EXPECT_EQ(log.size(), 0u);
}

// A walk looks at the entries the log held when it began, outside the log's lock: the log takes
// new entries, trims and empties meanwhile, and what the walk holds stays whole.
TEST(CallLog, AWalkSeesTheEntriesOfItsStartWhileTheLogGoesOn) {
    CallLog log;
    for (int i = 0; i < 400; ++i) log.append(Json{{"method", "http.send"}, {"n", i}});
    std::vector<int> seen;
    log.walk_newest_first([&](const CallLog::Entry& e) {
        seen.push_back(e.call["n"]);
        log.append(Json{{"method", "later"}});  // would wait for ever under the walk's lock
        if (seen.size() == 200) log.clear();
        return true;
    });
    ASSERT_EQ(seen.size(), 400u);
    for (int i = 0; i < 400; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], 399 - i);
    ASSERT_EQ(log.size(), 200u);  // the appends after the clear
    log.walk_newest_first([](const CallLog::Entry& e) {
        EXPECT_EQ(e.call["method"], "later");
        return true;
    });
}

LabCheck answer() {
    LabCheck c;
    c.kind = LabCheck::Kind::answer;
    return c;
}
LabCheck probe() {
    LabCheck c;
    c.kind = LabCheck::Kind::probe;
    return c;
}
LabCheck group(LabCheck::Kind kind, std::vector<LabCheck> items) {
    LabCheck c;
    c.kind = kind;
    c.items = std::move(items);
    return c;
}

TEST(LabStepMarks, AnswerLooksThroughAllGroupsOnlyProbeThroughBoth) {
    using K = LabCheck::Kind;
    EXPECT_TRUE(check_takes_answer(answer()));
    EXPECT_TRUE(check_takes_answer(group(K::all, {group(K::all, {answer()})})));
    EXPECT_FALSE(check_takes_answer(group(K::any, {answer()})));
    EXPECT_FALSE(check_takes_answer(group(K::all, {group(K::any, {answer()})})));
    EXPECT_TRUE(check_probes(group(K::all, {group(K::any, {probe()})})));
    EXPECT_TRUE(check_probes(group(K::any, {probe()})));
    EXPECT_FALSE(check_probes(group(K::all, {answer()})));
}

}  // namespace
}  // namespace tavrel::api::academy
