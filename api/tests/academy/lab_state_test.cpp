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

// A search that found nothing is not repeated over the same entries: the next search of its key
// compares only what came after. Another key, another start time, or a cleared log look at every
// entry again, and an entry that matches is found every time (the log may drop it later).
TEST(CallLog, ASearchComparesOnlyTheEntriesItHasNotSeen) {
    CallLog log;
    for (int i = 0; i < 5; ++i) log.append(Json{{"n", i}});
    std::vector<int> compared;
    auto search = [&](const std::string& key, std::int64_t since, int wanted) {
        compared.clear();
        return log.any_since(key, since, [&](const CallLog::Entry& e) {
            compared.push_back(e.call["n"]);
            return e.call["n"] == wanted;
        });
    };
    EXPECT_FALSE(search("seven", 0, 7));
    EXPECT_EQ(compared, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_FALSE(search("seven", 0, 7));
    EXPECT_TRUE(compared.empty());
    log.append(Json{{"n", 5}});
    log.append(Json{{"n", 7}});
    EXPECT_TRUE(search("seven", 0, 7));
    EXPECT_EQ(compared, (std::vector<int>{7}));
    EXPECT_TRUE(search("seven", 0, 7));  // found again: a match leaves no mark
    EXPECT_EQ(compared, (std::vector<int>{7}));
    EXPECT_FALSE(search("nine", 0, 9));
    EXPECT_EQ(compared, (std::vector<int>{7, 5, 4, 3, 2, 1, 0}));
    // The mark of one start time says nothing of another.
    EXPECT_FALSE(search("nine", 1, 9));
    EXPECT_EQ(compared.size(), 7u);
    // Marks of 256 searches are kept (three so far); the next new one starts them over.
    for (int k = 0; k < 253; ++k) search("k" + std::to_string(k), 0, 100);
    EXPECT_FALSE(search("nine", 0, 9));
    EXPECT_TRUE(compared.empty());
    EXPECT_FALSE(search("one more", 0, 100));
    EXPECT_FALSE(search("nine", 0, 9));
    EXPECT_EQ(compared.size(), 7u);
    log.clear();
    log.append(Json{{"n", 9}});
    EXPECT_TRUE(search("nine", 0, 9));
}

// Entries recorded before the start time never match, and the search stops at the first of them.
TEST(CallLog, ASearchLooksOnlyAtEntriesSinceItsStart) {
    CallLog log;
    log.append(Json{{"n", 0}});
    const auto at = log.entries().back()->at_ms;
    int compared = 0;
    auto any = [&](std::int64_t since) {
        return log.any_since("k", since, [&](const CallLog::Entry&) { return ++compared, true; });
    };
    EXPECT_TRUE(any(at));  // the last start time allowed: the entry's own
    EXPECT_FALSE(any(at + 1));
    EXPECT_EQ(compared, 1);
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
