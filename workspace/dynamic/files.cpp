// Files, images and colours: file names, paths and MIME types, placeholder image addresses, a
// one-colour SVG image as a data URI, and CSS colours.
#include <algorithm>
#include <vector>

#include "core/text/percent.hpp"
#include "workspace/dynamic/generators.hpp"
#include "workspace/dynamic/lists.hpp"

namespace tavrel::workspace::dynamic::gen {
namespace {

struct MimeEntry {
    std::string_view type, extension;
};

// The first 22 entries are the common ones.
constexpr std::size_t common_mime_count = 22;
constexpr MimeEntry mime_table[] = {
    {"application/pdf", "pdf"},
    {"application/json", "json"},
    {"application/zip", "zip"},
    {"application/xml", "xml"},
    {"application/msword", "doc"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"text/plain", "txt"},
    {"text/csv", "csv"},
    {"text/html", "html"},
    {"text/css", "css"},
    {"text/javascript", "js"},
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
    {"image/svg+xml", "svg"},
    {"audio/mpeg", "mp3"},
    {"audio/wav", "wav"},
    {"video/mp4", "mp4"},
    {"video/mpeg", "mpeg"},
    {"video/webm", "webm"},
    {"application/gzip", "gz"},
    {"application/x-tar", "tar"},
    {"application/x-7z-compressed", "7z"},
    {"application/vnd.rar", "rar"},
    {"application/octet-stream", "bin"},
    {"application/java-archive", "jar"},
    {"application/epub+zip", "epub"},
    {"application/rtf", "rtf"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.ms-powerpoint", "ppt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
    {"application/vnd.oasis.opendocument.text", "odt"},
    {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
    {"application/x-sh", "sh"},
    {"application/wasm", "wasm"},
    {"application/yaml", "yaml"},
    {"application/sql", "sql"},
    {"application/ld+json", "jsonld"},
    {"application/geo+json", "geojson"},
    {"application/vnd.sqlite3", "sqlite"},
    {"application/vnd.apple.mpegurl", "m3u8"},
    {"application/pkcs12", "p12"},
    {"application/x-x509-ca-cert", "crt"},
    {"application/vnd.android.package-archive", "apk"},
    {"application/x-apple-diskimage", "dmg"},
    {"text/markdown", "md"},
    {"text/calendar", "ics"},
    {"text/vcard", "vcf"},
    {"text/tab-separated-values", "tsv"},
    {"image/avif", "avif"},
    {"image/bmp", "bmp"},
    {"image/tiff", "tiff"},
    {"image/x-icon", "ico"},
    {"image/heic", "heic"},
    {"audio/ogg", "ogg"},
    {"audio/flac", "flac"},
    {"audio/aac", "aac"},
    {"audio/midi", "mid"},
    {"video/quicktime", "mov"},
    {"video/x-msvideo", "avi"},
    {"video/x-matroska", "mkv"},
    {"video/ogg", "ogv"},
    {"video/3gpp", "3gp"},
    {"font/woff", "woff"},
    {"font/woff2", "woff2"},
    {"font/ttf", "ttf"},
    {"font/otf", "otf"},
    {"model/gltf+json", "gltf"},
    {"model/gltf-binary", "glb"},
    {"model/stl", "stl"},
    {"model/obj", "obj"},
};
static_assert(std::size(mime_table) == 73);

const MimeEntry& pick_mime_entry(Rng& rng, bool common) {
    const auto n = common ? common_mime_count : std::size(mime_table);
    return mime_table[rng.below(static_cast<std::uint32_t>(n))];
}

std::string random_file_name(Rng& rng, bool common) {
    std::string out(pick_one(rng, lists::catch_phrase_descriptor));
    out += '_';
    out += pick_one(rng, lists::noun);
    std::replace_if(
        out.begin(), out.end(), [](char ch) { return ch == ' ' || ch == '-' || ch == '/'; }, '_');
    out += '.';
    out += pick_mime_entry(rng, common).extension;
    return out;
}

std::string random_file_type(Rng& rng, bool common) {
    const auto type = pick_mime_entry(rng, common).type;
    return std::string(type.substr(0, type.find('/')));
}

struct Size {
    std::int64_t width, height;
};

std::optional<Size> image_size(const Call& c) {
    const auto w = int_arg(c, 0, 640, 1, 10'000);
    const auto h = int_arg(c, 1, 480, 1, 10'000);
    if (!w || !h) return std::nullopt;
    return Size{*w, *h};
}

constexpr char hex_digits[] = "0123456789abcdef";

std::string hex_colour(Rng& rng) {
    const auto v = rng.top_bits(24);
    std::string out = "#";
    for (int shift = 20; shift >= 0; shift -= 4) out += hex_digits[(v >> shift) & 0xF];
    return out;
}

}  // namespace

Value file_name(const Call& c) { return random_file_name(c.rng, false); }
Value common_file_name(const Call& c) { return random_file_name(c.rng, true); }
Value file_type(const Call& c) { return random_file_type(c.rng, false); }
Value common_file_type(const Call& c) { return random_file_type(c.rng, true); }
Value file_ext(const Call& c) { return std::string(pick_mime_entry(c.rng, false).extension); }
Value common_file_ext(const Call& c) { return std::string(pick_mime_entry(c.rng, true).extension); }

Value file_path(const Call& c) {
    std::string out(pick_one(c.rng, lists::directory_path));
    out += '/';
    out += random_file_name(c.rng, false);
    return out;
}

Value mime_type(const Call& c) { return std::string(pick_mime_entry(c.rng, false).type); }

Value avatar_image(const Call& c) {
    return "https://avatars.githubusercontent.com/u/" + std::to_string(random_in_range(c.rng, 1, 99'999'999));
}

Value image_url(const Call& c) {
    const auto size = image_size(c);
    if (!size) return std::nullopt;
    return "https://picsum.photos/seed/" + random_chars(c.rng, "abcdefghijklmnopqrstuvwxyz0123456789", 8) + "/" +
           std::to_string(size->width) + "/" + std::to_string(size->height);
}

template <std::size_t Category>
Value category_image(const Call& c) {
    const auto size = image_size(c);
    if (!size) return std::nullopt;
    return "https://loremflickr.com/" + std::to_string(size->width) + "/" + std::to_string(size->height) + "/" +
           std::string(image_categories[Category]) + "?lock=" + std::to_string(random_in_range(c.rng, 1, 99'999));
}

template Value category_image<0>(const Call&);
template Value category_image<1>(const Call&);
template Value category_image<2>(const Call&);
template Value category_image<3>(const Call&);
template Value category_image<4>(const Call&);
template Value category_image<5>(const Call&);
template Value category_image<6>(const Call&);
template Value category_image<7>(const Call&);
template Value category_image<8>(const Call&);
template Value category_image<9>(const Call&);
template Value category_image<10>(const Call&);
template Value category_image<11>(const Call&);

Value image_data_uri(const Call& c) {
    const auto size = image_size(c);
    if (!size) return std::nullopt;
    const auto w = std::to_string(size->width), h = std::to_string(size->height);
    const auto svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" baseProfile=\"full\" width=\"" + w +
                     "\" height=\"" + h + "\"><rect width=\"100%\" height=\"100%\" fill=\"" + hex_colour(c.rng) +
                     "\"/><text x=\"" + std::to_string(size->width / 2) + "\" y=\"" + std::to_string(size->height / 2) +
                     "\" font-size=\"20\" alignment-baseline=\"middle\" text-anchor=\"middle\" fill=\"white\">" + w +
                     "x" + h + "</text></svg>";
    return "data:image/svg+xml;charset=UTF-8," + text::percent_encode(svg, text::not_unreserved);
}

Value hex_color(const Call& c) { return hex_colour(c.rng); }

Value rgb_color(const Call& c) {
    const auto r = c.rng.below(256), g = c.rng.below(256), b = c.rng.below(256);
    return "rgb(" + std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) + ")";
}

Value hsl_color(const Call& c) {
    const auto h = c.rng.below(360), s = c.rng.below(101), l = c.rng.below(101);
    return "hsl(" + std::to_string(h) + ", " + std::to_string(s) + "%, " + std::to_string(l) + "%)";
}

}  // namespace tavrel::workspace::dynamic::gen
