#include <set>

#include "workspace/tests/dynamic/test_support.hpp"

namespace tavrel::workspace::dynamic {
namespace {

using testing::matches;
using testing::must;

bool gs1(const std::string& digits) {
    int sum = 0, weight = 1;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, weight = 4 - weight) sum += (*it - '0') * weight;
    return sum % 10 == 0;
}

TEST(DynamicCommerce, BookAndBarcodeNumbersCheck) {
    int x_count = 0;
    for (int i = 0; i < 1100; ++i) {
        const auto isbn = must("$randomIsbn10");
        ASSERT_TRUE(matches(isbn, "[0-9]{9}[0-9X]")) << isbn;
        int sum = 0;
        for (int k = 0; k < 10; ++k)
            sum += (10 - k) * (isbn[static_cast<std::size_t>(k)] == 'X' ? 10 : isbn[static_cast<std::size_t>(k)] - '0');
        EXPECT_EQ(sum % 11, 0) << isbn;
        x_count += isbn.back() == 'X';
        const auto i13 = must("$randomIsbn13"), ean = must("$randomEan13"), upc = must("$randomUpc");
        EXPECT_TRUE(matches(i13, "978[0-9]{10}") && gs1(i13)) << i13;
        EXPECT_TRUE(matches(ean, "[0-9]{13}") && gs1(ean)) << ean;
        EXPECT_TRUE(matches(upc, "[0-9]{12}") && gs1(upc)) << upc;
    }
    EXPECT_GT(x_count, 0);  // about one in eleven
}

TEST(DynamicCommerce, PricesInWholeCents) {
    testing::check({
        {"$randomPrice", "[0-9]{1,4}\\.[0-9]{2}"},
        {"$randomPrice(5, 5)", "5\\.00"},
        {"$randomPrice(0.07, 0.07)", "0\\.07"},
        {"$randomPrice(1.1, 1.1)", "1\\.10"},
        {"$randomPrice(10000000.07, 10000000.07)", "10000000\\.07"},
        // A bound a fraction of a cent off a whole cent is not taken for it, however large.
        {"$randomPrice(10000000.004, 10000000.004)", nullptr},
        {"$randomPrice(0.074, 0.074)", nullptr},
        {"$randomPrice(0, 0.05)", "0\\.0[0-5]"},
        {"$randomPrice(0.001, 0.009)", nullptr},
        {"$randomPrice(-1)", nullptr},
        {"$randomPrice(1e-400, 0.01)", "0\\.0[01]"},
        {"$randomPrice(-1e-400, 0)", "0\\.00"},
        {"$randomPrice(10, 5)", nullptr},
        {"$randomPrice(1e16)", nullptr},
        {"$randomPrice(0, 2e15)", nullptr},
        {"$randomPrice(1e15, 1e15)", "1000000000000000\\.00"},
        {"$randomPrice(0, 1000000000000000.2)", nullptr},
        {"$randomPrice(abc)", nullptr},
    });
}

TEST(DynamicCommerce, CompanyNamesTakeThreeForms) {
    std::set<int> forms;
    for (int i = 0; i < testing::draws; ++i) {
        const auto name = must("$randomCompanyName");
        if (name.find(" - ") != std::string::npos) {
            EXPECT_EQ(name.find(" - "), name.rfind(" - "));
            forms.insert(1);
        } else if (name.find(" and ") != std::string::npos && name.find(", ") != std::string::npos) {
            forms.insert(2);
        } else {
            forms.insert(0);
        }
    }
    EXPECT_EQ(forms.size(), 3u);
    EXPECT_TRUE(matches(must("$randomProductName"), "[A-Z][a-z]+ [A-Z][a-z]+ [A-Z][a-z]+"));
}

TEST(DynamicFiles, NamesTypesImagesAndColours) {
    const std::set<std::string> types = {"application", "text", "image", "audio", "video", "font", "model"};
    const std::set<std::string> common = {"pdf", "json", "zip", "xml", "doc",  "docx", "xlsx", "txt",
                                          "csv", "html", "css", "js",  "png",  "jpg",  "gif",  "webp",
                                          "svg", "mp3",  "wav", "mp4", "mpeg", "webm"};
    for (int i = 0; i < testing::draws; ++i) {
        const auto name = must("$randomFileName");
        EXPECT_TRUE(matches(name, "[A-Za-z0-9_]+\\.[a-z0-9]+")) << name;
        const auto common_name = must("$randomCommonFileName");
        EXPECT_TRUE(common.contains(common_name.substr(common_name.rfind('.') + 1))) << common_name;
        EXPECT_TRUE(types.contains(must("$randomFileType")));
        EXPECT_TRUE(common.contains(must("$randomCommonFileExt")));
        EXPECT_TRUE(matches(must("$randomFilePath"), "(/[A-Za-z0-9_]+)+\\.[a-z0-9]+"));
        EXPECT_TRUE(matches(must("$randomHexColor"), "#[0-9a-f]{6}"));
        EXPECT_TRUE(matches(must("$randomRgbColor"), "rgb\\([0-9]{1,3}, [0-9]{1,3}, [0-9]{1,3}\\)"));
        const auto hsl = must("$randomHslColor");
        EXPECT_TRUE(matches(hsl, "hsl\\(([0-9]|[1-9][0-9]|[12][0-9]{2}|3[0-5][0-9]), [0-9]{1,3}%, [0-9]{1,3}%\\)"))
            << hsl;
    }
    EXPECT_TRUE(matches(must("$randomImageUrl(200)"), "https://[^/]+/seed/[a-z0-9]{8}/200/480"));
    EXPECT_TRUE(matches(must("$randomCatsImage"), "https://[^/]+/640/480/cats\\?lock=[1-9][0-9]{0,4}"));
    EXPECT_TRUE(matches(must("$randomAvatarImage"), "https://.+/u/[1-9][0-9]{0,7}"));
    for (const char* bad : {"$randomImageUrl(0)", "$randomImageUrl(10001)", "$randomImageUrl(200, abc)",
                            "$randomTransportImage(1, 0)", "$randomImageDataUri(0)"})
        EXPECT_FALSE(evaluate(bad)) << bad;
}

std::string percent_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

TEST(DynamicFiles, ImageDataUriIsAnEncodedSvg) {
    const std::string prefix = "data:image/svg+xml;charset=UTF-8,";
    const auto uri = must("$randomImageDataUri(101, 51)");
    ASSERT_TRUE(uri.starts_with(prefix));
    const auto body = uri.substr(prefix.size());
    EXPECT_EQ(body.find_first_of("<> #\""), std::string::npos);
    const auto svg = percent_decode(body);
    EXPECT_TRUE(matches(svg,
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" baseProfile=\"full\" width=\"101\" "
                        "height=\"51\"><rect width=\"100%\" height=\"100%\" fill=\"#[0-9a-f]{6}\"/><text x=\"50\" "
                        "y=\"25\" font-size=\"20\" alignment-baseline=\"middle\" text-anchor=\"middle\" "
                        "fill=\"white\">101x51</text></svg>"))
        << svg;
}

}  // namespace
}  // namespace tavrel::workspace::dynamic
