#pragma once
// The course's records as the lesson files write them: a unit's "unit.yaml" (`UnitMeta` with its
// `BadgeDef`) and a lesson's front matter (`LessonMeta`, its `Lab` with steps, checks, probes and
// solutions, its quiz of `Question`s, typed `Answer`s).
//
// Every record is read from the JSON value that the catalogue makes of the YAML text, by the
// record engine with strict field tables: a key a record does not declare is refused ("unknown
// field `k`, expected one of ..."), the first missing required key is reported, and a record may
// also be written positionally. A lab's servers stay JSON values here; the catalogue checks them
// as workspace server records. Errors carry no position; the catalogue names the file.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/json.hpp"
#include "core/record/record.hpp"
#include "core/record/strict.hpp"

namespace tavrel::academy {

struct BadgeDef {
    std::string id;
    std::string name;
    std::string description;

    static constexpr std::string_view record_name = "BadgeDef";
    static constexpr auto fields() {
        return std::tuple{rec::required("id", &BadgeDef::id), rec::required("name", &BadgeDef::name),
                          rec::required("description", &BadgeDef::description)};
    }
    bool operator==(const BadgeDef&) const = default;
    static json::ReadResult<BadgeDef> from_value(Json v);
};

// The badges that belong to no unit, awarded by the progress rules; in this order. No unit badge
// may take one of their ids.
struct BuiltInBadge {
    std::string_view id, name, description;
};
inline constexpr std::array<BuiltInBadge, 8> EXTRA_BADGES = {{
    {"no-hints", "No Hints Needed", "Finish a lab without a hint."},
    {"perfect-score", "Perfect Score", "Answer every question of a quiz right the first time."},
    {"speed-runner", "Speed Runner", "Finish a lab of three steps or more in under two minutes."},
    {"night-owl", "Night Owl", "Finish a lesson between midnight and 5 am."},
    {"early-bird", "Early Bird", "Finish a lesson between 5 and 8 am."},
    {"on-fire", "On Fire", "Learn three days in a row."},
    {"unstoppable", "Unstoppable", "Learn seven days in a row."},
    {"halfway", "Halfway There", "Finish half of the lessons."},
}};
// A new set holding the eight ids above.
std::set<std::string> progress_badge_ids();

struct UnitMeta {
    std::string id;
    std::string title;
    std::string summary;
    std::string color;  // a CSS colour, "#4A90C2"
    std::string image;  // the front end's picture name
    BadgeDef badge;
    bool capstone = false;  // the course's final unit

    static constexpr std::string_view record_name = "UnitMeta";
    static constexpr auto fields() {
        using U = UnitMeta;
        return std::tuple{
            rec::required("id", &U::id),           rec::required("title", &U::title),
            rec::required("summary", &U::summary), rec::required("color", &U::color),
            rec::required("image", &U::image),     rec::required<rec::StrictCodec<BadgeDef>>("badge", &U::badge),
            rec::field("capstone", &U::capstone)};
    }
    bool operator==(const UnitMeta&) const = default;
    static json::ReadResult<UnitMeta> from_value(Json v);
};

// ---- questions and answers

struct Question {
    std::string question;
    std::vector<std::string> options;
    std::uint64_t answer = 0;  // position of the right option, from 0
    std::string explain;

    static constexpr std::string_view record_name = "Question";
    static constexpr auto fields() {
        using Q = Question;
        return std::tuple{rec::required("question", &Q::question), rec::required("options", &Q::options),
                          rec::required<rec::UsizeCodec>("answer", &Q::answer), rec::required("explain", &Q::explain)};
    }
    bool operator==(const Question&) const = default;
    // A "quiz" value: a sequence of questions.
    static json::ReadResult<std::vector<Question>> list_from_value(Json v);
};

// The accepted input of a typed-answer check: one text, or a list of texts (every accepted way of
// writing it). Placeholders stay as written.
struct Answer {
    std::vector<std::string> texts;
    bool list = false;  // written as a list (possibly of one or none)

    bool operator==(const Answer&) const = default;
    static json::ReadResult<Answer> from_value(Json v);
};

// ---- labs

// How a probe talks to a server.
enum class ProbeKind : std::uint8_t { http, tcp, udp, mcp };
constexpr std::array<std::string_view, 4> enum_names(ProbeKind) { return {"http", "tcp", "udp", "mcp"}; }

struct Probe {
    ProbeKind kind = ProbeKind::http;
    std::optional<std::string> name;
    std::optional<std::string> method;
    std::optional<std::string> path;
    rec::StringMap<std::string> headers;
    std::optional<std::string> body;
    Json expect;

    static constexpr std::string_view record_name = "Probe";
    // A short positional form is reported with the number of values it gives.
    static constexpr std::size_t positional_min_elements = 7;
    static constexpr auto fields() {
        using P = Probe;
        return std::tuple{rec::required("kind", &P::kind),    rec::field("name", &P::name),
                          rec::field("method", &P::method),   rec::field("path", &P::path),
                          rec::field("headers", &P::headers), rec::field("body", &P::body),
                          rec::required("expect", &P::expect)};
    }
    bool operator==(const Probe&) const = default;
};

// A "request" or "message" check: the lab server whose traffic is searched, and every other key
// of the mapping with its expected value, in the order written.
struct TrafficCheck {
    std::string server;
    Json expect = Json::object();

    bool operator==(const TrafficCheck&) const = default;
    static json::ReadResult<TrafficCheck> from_value(Json v);
};

// The mappings of one YAML text that write "server" twice, each by its path from the text's root
// (keys and positions, as the JSON value made of the text nests them). That value keeps one entry
// per key, so a traffic check read from it would never see its second "server"; while a text is
// read, its list tells the check's reader.
struct RepeatedServerKeys {
    struct Step {
        std::string key;
        std::size_t index = 0;
        bool is_index = false;
        bool operator==(const Step&) const = default;
    };
    std::vector<std::vector<Step>> mappings;
};

// Makes `keys` the list of the text that this thread reads, for as long as the scope lives.
class RepeatedServerKeysScope {
public:
    explicit RepeatedServerKeysScope(const RepeatedServerKeys& keys);
    ~RepeatedServerKeysScope();
    RepeatedServerKeysScope(const RepeatedServerKeysScope&) = delete;
    RepeatedServerKeysScope& operator=(const RepeatedServerKeysScope&) = delete;

private:
    const RepeatedServerKeys* previous_;
};

// When a step counts as done: a mapping with one key, the kind, over its content.
struct LabCheck {
    enum class Kind : std::uint8_t { request, message, send, call, saved, run, load, probe, answer, all, any };
    static constexpr std::array<std::string_view, 11> kind_names = {
        "request", "message", "send", "call", "saved", "run", "load", "probe", "answer", "all", "any"};

    Kind kind = Kind::send;
    TrafficCheck traffic;         // request, message
    Json value;                   // send, call, saved, run, load: the expected value as written
    Probe probe;                  // probe
    Answer answer;                // answer
    std::vector<LabCheck> items;  // all, any

    bool operator==(const LabCheck&) const = default;
    static json::ReadResult<LabCheck> from_value(Json v);
};

struct CallAction {
    std::string method;  // "mock.addRoute"
    Json params;         // null when left out

    static constexpr std::string_view record_name = "CallAction";
    static constexpr auto fields() {
        return std::tuple{rec::required("method", &CallAction::method), rec::field("params", &CallAction::params)};
    }
    bool operator==(const CallAction&) const = default;
};

// One action that does (part of) a step for the learner.
struct SolutionAction {
    enum class Kind : std::uint8_t { send, save, call, answer, wait };
    static constexpr std::array<std::string_view, 5> kind_names = {"send", "save", "call", "answer", "wait"};

    Kind kind = Kind::send;
    Json value;                 // send, save
    CallAction call;            // call
    std::string answer;         // answer
    std::uint64_t wait_ms = 0;  // wait

    bool operator==(const SolutionAction&) const = default;
    static json::ReadResult<std::vector<SolutionAction>> list_from_value(Json v);
};

// Which built-in practice servers a lab needs.
struct Parts {
    bool http = false;
    bool tls = false;
    bool grpc = false;

    static constexpr std::string_view record_name = "Parts";
    static constexpr auto fields() {
        return std::tuple{rec::field("http", &Parts::http), rec::field("tls", &Parts::tls),
                          rec::field("grpc", &Parts::grpc)};
    }
    bool operator==(const Parts&) const = default;
    // true/false (the plain practice server alone), or the record.
    static json::ReadResult<Parts> from_value(Json v);
};

struct LessonStep {
    std::string text;
    std::vector<std::string> hints;
    LabCheck check;
    std::vector<SolutionAction> solution;

    static constexpr std::string_view record_name = "Step";
    static constexpr std::size_t positional_min_elements = 4;
    static constexpr auto fields();
    bool operator==(const LessonStep&) const = default;
    static json::ReadResult<std::vector<LessonStep>> list_from_value(Json v);
};

struct Lab {
    std::string title;
    std::string goal;
    std::uint32_t minutes = 0;
    rec::StringMap<Json> servers;  // id -> definition, read as a workspace server when checked
    Parts playground;
    rec::StringMap<std::string> vars;
    rec::StringMap<std::string> files;  // relative "/"-separated path -> content
    std::vector<LessonStep> steps;
    // Not read: the distinct `{{secret.NAME}}` names of the lesson's front matter, in order of
    // first appearance; the catalogue fills it.
    std::vector<std::string> secret_names;

    static constexpr std::string_view record_name = "Lab";
    static constexpr std::size_t positional_min_elements = 8;
    static constexpr auto fields();
    bool operator==(const Lab&) const = default;
    // None for null.
    static json::ReadResult<std::optional<Lab>> from_value(Json v);
};

struct LessonMeta {
    std::string id;
    std::string title;
    std::string summary;
    std::uint32_t minutes = 0;
    std::optional<std::string> added;  // the version that added the lesson
    std::optional<Lab> lab;
    std::vector<Question> quiz;

    static constexpr std::string_view record_name = "LessonMeta";
    static constexpr auto fields();
    bool operator==(const LessonMeta&) const = default;
    static json::ReadResult<LessonMeta> from_value(Json v);
};

// ---- the codecs of the records that are not plain field tables

// The content of an externally tagged value: a mapping of one key that names the variant.
struct LabCheckCodec {
    template <class Src>
    static json::ReadResult<void> read(Src& s, LabCheck& out);
    static Json write(const LabCheck& v);
};
struct SolutionActionCodec {
    template <class Src>
    static json::ReadResult<void> read(Src& s, SolutionAction& out);
    static Json write(const SolutionAction& v);
};
struct TrafficCheckCodec {
    template <class Src>
    static json::ReadResult<void> read(Src& s, TrafficCheck& out);
    static Json write(const TrafficCheck& v);
};
struct AnswerCodec {
    template <class Src>
    static json::ReadResult<void> read(Src& s, Answer& out);
    static Json write(const Answer& v);
};
struct FormCodec {  // "playground": a boolean or a `Parts` record
    template <class Src>
    static json::ReadResult<void> read(Src& s, Parts& out);
    static Json write(const Parts& v);
};

// Each codec reads the whole value first and then works on it, whatever it came from.
#define TAVREL_ACADEMY_VALUE_CODEC(CODEC, T, READ)               \
    template <class Src>                                         \
    json::ReadResult<void> CODEC::read(Src& s, T& out) {         \
        Json v;                                                  \
        if (auto r = s.any(v); !r) return r;                     \
        auto got = READ(std::move(v), s.ctx());                  \
        if (!got) return s.fail(std::move(got.error().message)); \
        out = std::move(*got);                                   \
        return {};                                               \
    }

json::ReadResult<LabCheck> read_lab_check(Json v, rec::ReadCtx& ctx);
json::ReadResult<SolutionAction> read_solution_action(Json v, rec::ReadCtx& ctx);
json::ReadResult<TrafficCheck> read_traffic_check(Json v, rec::ReadCtx& ctx);
json::ReadResult<Answer> read_answer(Json v, rec::ReadCtx& ctx);
json::ReadResult<Parts> read_parts(Json v, rec::ReadCtx& ctx);

TAVREL_ACADEMY_VALUE_CODEC(LabCheckCodec, LabCheck, read_lab_check)
TAVREL_ACADEMY_VALUE_CODEC(SolutionActionCodec, SolutionAction, read_solution_action)
TAVREL_ACADEMY_VALUE_CODEC(TrafficCheckCodec, TrafficCheck, read_traffic_check)
TAVREL_ACADEMY_VALUE_CODEC(AnswerCodec, Answer, read_answer)
TAVREL_ACADEMY_VALUE_CODEC(FormCodec, Parts, read_parts)
#undef TAVREL_ACADEMY_VALUE_CODEC

constexpr auto LessonStep::fields() {
    using S = LessonStep;
    return std::tuple{rec::required("text", &S::text), rec::field("hints", &S::hints),
                      rec::required<LabCheckCodec>("check", &S::check),
                      rec::required<rec::ListCodec<SolutionAction, SolutionActionCodec>>("solution", &S::solution)};
}

constexpr auto Lab::fields() {
    using L = Lab;
    return std::tuple{rec::required("title", &L::title),
                      rec::required("goal", &L::goal),
                      rec::required("minutes", &L::minutes),
                      rec::field("servers", &L::servers),
                      rec::field<FormCodec>("playground", &L::playground),
                      rec::field("vars", &L::vars),
                      rec::field("files", &L::files),
                      rec::required<rec::ListCodec<LessonStep, rec::StrictCodec<LessonStep>>>("steps", &L::steps)};
}

constexpr auto LessonMeta::fields() {
    using M = LessonMeta;
    return std::tuple{rec::required("id", &M::id),
                      rec::required("title", &M::title),
                      rec::required("summary", &M::summary),
                      rec::required("minutes", &M::minutes),
                      rec::field("added", &M::added),
                      rec::field<rec::OptionalCodec<Lab, rec::StrictCodec<Lab>>>("lab", &M::lab),
                      rec::field<rec::ListCodec<Question, rec::StrictCodec<Question>>>("quiz", &M::quiz)};
}

}  // namespace tavrel::academy

TAVREL_RECORD_EXTERN(tavrel::academy::BadgeDef)
TAVREL_RECORD_EXTERN(tavrel::academy::UnitMeta)
TAVREL_RECORD_EXTERN(tavrel::academy::Question)
TAVREL_RECORD_EXTERN(tavrel::academy::Probe)
TAVREL_RECORD_EXTERN(tavrel::academy::CallAction)
TAVREL_RECORD_EXTERN(tavrel::academy::Parts)
TAVREL_RECORD_EXTERN(tavrel::academy::LessonStep)
TAVREL_RECORD_EXTERN(tavrel::academy::Lab)
TAVREL_RECORD_EXTERN(tavrel::academy::LessonMeta)
