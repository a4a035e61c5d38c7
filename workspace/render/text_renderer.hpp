#pragma once
// How every text of one request is rendered: through the request's variable scopes, with one set
// of unresolved names shared by all its texts, and a fresh expansion budget for each text, so a
// long value in one field never starves another.
#include <string>
#include <string_view>

#include "workspace/vars/render.hpp"

namespace tavrel::workspace::render {

class TextRenderer {
public:
    TextRenderer(const ResolveContext& context, Unresolved& unresolved) : context_(context), unresolved_(unresolved) {}

    // The text rendered as it stands.
    std::string operator()(std::string_view text) const { return render_template(context_, text, unresolved_); }
    // White space removed at both ends before rendering.
    std::string trimmed_first(std::string_view text) const { return (*this)(text::trim(text)); }
    // White space removed at both ends of the result.
    std::string trimmed_after(std::string_view text) const { return std::string(text::trim((*this)(text))); }

    const Unresolved& unresolved() const { return unresolved_; }

private:
    const ResolveContext& context_;
    Unresolved& unresolved_;
};

}  // namespace tavrel::workspace::render
