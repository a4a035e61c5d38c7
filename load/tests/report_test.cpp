// The exported reports: every character HTML gives a meaning is escaped in the page, and a CSV cell
// is quoted exactly when it holds a separator, a quote or a line break.
#include "load/report/report.hpp"

#include <gtest/gtest.h>

#include <string>

#include "load/metrics/summary.hpp"

namespace tavrel::load::report {
namespace {

TEST(LoadReport, ThePageEscapesEachHtmlCharacter) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"a&b", "a&amp;b"}, {"a<b", "a&lt;b"},      {"a>b", "a&gt;b"},      {"a\"b", "a&quot;b"},
        {"a'b", "a&#39;b"}, {"&amp;", "&amp;amp;"}, {"plain é", "plain é"}, {"<'\">&", "&lt;&#39;&quot;&gt;&amp;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        metrics::Summary s;
        metrics::TargetSummary t;
        t.name = c.text;
        t.request = c.text + ".yaml";
        s.targets.push_back(t);
        s.error = c.text;
        const auto page = html_report(s, c.text);
        EXPECT_NE(page.find("<h1>" + c.escaped + "</h1>"), std::string::npos) << page;
        EXPECT_NE(page.find("<title>" + c.escaped + " – load test report</title>"), std::string::npos);
        EXPECT_NE(page.find("<th>Error</th><td>" + c.escaped + "</td>"), std::string::npos);
        if (c.escaped.find(c.text) == std::string::npos) EXPECT_EQ(page.find(c.text), std::string::npos) << page;
    }
}

TEST(LoadReport, ACsvCellIsQuotedOnlyWhenItMustBe) {
    struct Case {
        std::string name;
        std::string cell;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a\rb", "\"a\rb\""},
        {"a\nb", "\"a\nb\""},
        {"a;b'c\t", "a;b'c\t"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        metrics::Summary s;
        metrics::TargetSummary t;
        t.name = c.name;
        t.request = "r.yaml";
        s.targets.push_back(t);
        const auto csv = requests_csv_report(s);
        const auto row = csv.substr(csv.find("\r\n") + 2);
        EXPECT_EQ(row.substr(0, c.cell.size() + 8), c.cell + ",r.yaml,") << row;
    }
}

}  // namespace
}  // namespace tavrel::load::report
