// The YAML readers of the two scenario parts that the generic record reader cannot take from a
// field table: a step, whose type keys stand beside its own keys, and a scalar read as text.
// Everything else of a scenario file is read and written from the field tables (yaml/read.hpp,
// yaml/record_writer.hpp); steps are written through their JSON form, which holds the same keys in
// the same order, and the YAML writer refuses a tree nested deeper than the readers take back.
#include <string>
#include <string_view>
#include <utility>

#include "workspace/model/scenario_step.hpp"
#include "workspace/model/scenario_values.hpp"
#include "workspace/yaml/scalar.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

namespace {

using json::BufferedValue;
using json::ReadResult;

// The key loop of one step mapping. The three own keys are read at once (a second one fails
// before its value is read, at the mapping's position); every other entry, repeats included, is
// buffered whole in document order. Buffering takes nesting levels from the file's budget, so a
// step tree is as deep as the file allows and no deeper: the body reader then walks a buffered
// tree of bounded depth. The body is read only after the whole mapping, so a fault of an own key
// comes first; the body's faults carry the step's path and the position where its mapping begins.
class StepYamlVisitor {
public:
    static constexpr int kBody = 3;

    explicit StepYamlVisitor(Step& out) : out_(out) { body_.kind = BufferedValue::Kind::map; }

    int match(std::string_view key) {
        auto field = Step::match_field(key);
        if (field.which != Step::CommonKey::other) return static_cast<int>(field.which);
        key_ = std::move(field.other);
        return kBody;
    }
    bool mark(int idx) {
        if (idx == kBody) return true;
        const int bit = 1 << idx;
        if (seen_ & bit) return false;
        seen_ |= bit;
        return true;
    }
    ReadResult<void> read(int idx, yaml::YamlSrc& s) {
        switch (idx) {
            case 0: return s.string(out_.name);
            case 1: return s.boolean(out_.enabled);
            case 2: return s.boolean(out_.continue_on_failure);
            default: break;
        }
        auto v = s.body_buffered();
        if (!v) return std::unexpected(v.error());
        body_.items.push_back(BufferedValue::make_string(std::move(key_)));
        body_.items.push_back(std::move(*v));
        return {};
    }
    ReadResult<void> done(bool, std::size_t, yaml::YamlSrc& s) {
        auto kind = Step::from_flat_content(std::move(body_), false);
        if (!kind) return s.fail(kind.error().message);
        out_.kind = std::move(*kind);
        return {};
    }

private:
    Step& out_;
    BufferedValue body_;
    std::string key_;
    int seen_ = 0;
};

}  // namespace

ReadResult<void> Any::read(yaml::YamlSrc& s, std::string& out) {
    // A plain integer that fits neither 64-bit form is none of the scalars an operand may be.
    auto n = s.node();
    if (!n) return std::unexpected(n.error());
    const yaml::Event& e = **n;
    if (e.kind == yaml::EventKind::scalar && e.style == yaml::ScalarStyle::plain &&
        yaml::wide_integer(s.document().text(e)))
        return s.fail(std::string(kAnyMismatch));
    auto v = s.buffered();
    if (!v) return std::unexpected(v.error());
    auto text = Any::from_content(std::move(*v));
    if (!text) return s.fail(text.error().message);
    out = std::move(*text);
    return {};
}

}  // namespace tavrel::workspace

namespace tavrel::core::record {

ReadResult<void> Codec<workspace::Step>::read(workspace::yaml::YamlSrc& s, workspace::Step& out) {
    out.name.clear();
    out.enabled = true;
    out.continue_on_failure = false;
    workspace::StepYamlVisitor vis(out);
    return s.structure("struct Step", 3, vis);
}

}  // namespace tavrel::core::record
