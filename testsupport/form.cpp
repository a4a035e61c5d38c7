#include "testsupport/form.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
// Boost.URL's own definitions, compiled here once: the library ships no binary in this Boost.
#include <boost/url/src.hpp>

namespace tavrel::testsupport {

namespace {

boost::urls::encoding_opts form_options() {
    boost::urls::encoding_opts o;
    o.space_as_plus = true;
    return o;
}

}  // namespace

std::optional<FormFields> FormFields::parse(std::string_view encoded) {
    auto query = boost::urls::parse_query(boost::urls::string_view(encoded.data(), encoded.size()));
    if (!query) return std::nullopt;
    FormFields out;
    for (const auto& p : *query) {
        if (p.key.empty() && !p.has_value) continue;
        out.fields_.push_back({p.key.decode(form_options()), p.has_value ? p.value.decode(form_options()) : ""});
    }
    return out;
}

std::optional<std::string> FormFields::get(std::string_view name) const {
    for (const auto& f : fields_)
        if (f.name == name) return f.value;
    return std::nullopt;
}

std::optional<std::string> form_decode(std::string_view encoded) {
    auto v = boost::urls::make_pct_string_view(boost::urls::string_view(encoded.data(), encoded.size()));
    if (!v) return std::nullopt;
    return v->decode(form_options());
}

std::string form_encode(std::string_view text) {
    return boost::urls::encode(boost::urls::string_view(text.data(), text.size()), boost::urls::unreserved_chars,
                               form_options());
}

}  // namespace tavrel::testsupport
