#pragma once
// The TypeScript form of the wire records: walks the field tables of the record engine and writes
// one declaration per record, so the front end's types of the rpc parameters, results and events
// come from the same tables that read and write them.
//
//   member type                       TypeScript
//   std::string                       string
//   bool                              boolean
//   integers                          number
//   floats                            number | null (number in a parameter record)
//   Json                              unknown
//   rec::JsonOf<T>, rec::Held<T>      the type of T
//   rec::JsonOf<plain choice>         A | B
//   rec::JsonOf<choice by key>        the holder as one form per name: {...} & ({ kind: "a"; result: A } | ...)
//   std::optional<X>                  X | null
//   std::vector<X>                    X[]
//   rec::StringMap<X>                 Record<string, X>
//   std::pair<A, B>                   [A, B]
//   unit enumeration                  "a" | "b" | ...
//   record                            an object type named after the record
//   tagged record                     a union of its variants, each with its tag member
//
// A member is optional (`key?:`) when the writer may leave it out (omitted while default, or a
// record-specific rule). In a parameter record every member that is not required is optional too:
// the reader takes the record without it.
//
// The writer writes a float that is not finite (NaN, an infinity) as null, so a float the front
// end receives may be null. The front end never sends null for one: the reader refuses it.
//
// Records are written as type aliases, not interfaces, so that the front end's own looser types
// (with an index signature) take them. Records are named by `record_name`; a record whose name is not a TypeScript identifier (the
// parameter records are all called "P" in reading errors) is named where it is declared, and a
// variant of a tagged record without such a name is written inline. Two different records of one
// name are refused.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/record/held.hpp"
#include "core/record/json_of.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"

namespace tavrel::api::wire {

enum class Role : std::uint8_t { params, result };

template <class T>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {
    using inner = X;
};
template <class T>
struct IsVector : std::false_type {};
template <class X, class A>
struct IsVector<std::vector<X, A>> : std::true_type {
    using inner = X;
};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {
    using first = A;
    using second = B;
};
template <class T>
struct IsJsonOf : std::false_type {};
template <class X>
struct IsJsonOf<rec::JsonOf<X>> : std::true_type {
    using inner = X;
};
template <class X>
struct IsJsonOf<rec::Held<X>> : std::true_type {
    using inner = X;
};
template <class T>
struct IsChoiceMember : std::false_type {};
template <rec::ChoiceByKey C>
struct IsChoiceMember<rec::JsonOf<C>> : std::true_type {
    using choice = C;
};
template <rec::ChoiceByKey C>
struct IsChoiceMember<rec::Held<C>> : std::true_type {
    using choice = C;
};
template <class T>
struct IsStringMap : std::false_type {};
template <class X>
struct IsStringMap<rec::StringMap<X>> : std::true_type {
    using inner = X;
};

// A member type with a codec of its own instead of a field table (a scenario step) has no form
// the writer can derive: the generator's list names it (`name`) and declares it (`declare`)
// before any record that holds it is reached, and sets this for it.
template <class T>
inline constexpr bool declared_by_list = false;

template <class>
inline constexpr bool unsupported = false;

inline bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

inline std::string quoted(std::string_view s) { return Json(std::string(s)).dump(); }

class TsWriter {
public:
    // A record the front end sends or receives, under its name in the generated file.
    template <class T>
    void record(std::string_view name, Role role) {
        static_assert(rec::Record<T>, "a top-level wire type is a record");
        claim(std::type_index(typeid(T)), name);
        if (!declared_.contains(std::string(name))) declare_record<T>(std::string(name), role);
    }

    // A result or event that is not a record of its own (a list of records, a tagged record).
    template <class T>
    void alias(std::string_view name) {
        std::string body = type_of<T>(Role::result);
        if (body != name) add(std::string(name), "export type " + std::string(name) + " = " + body + ";\n");
    }

    // Names a nested record whose own name is not an identifier, before it is reached.
    template <class T>
    void name(std::string_view name) {
        claim(std::type_index(typeid(T)), name);
    }

    // The TypeScript type of `T` in a result, declaring the records it reaches.
    template <class T>
    std::string type() {
        return type_of<T>(Role::result);
    }

    // A declaration written by the generator's list, for a type named with `name` first.
    void declare(const std::string& name, std::string declaration) {
        declared_.insert(name);
        add(name, std::move(declaration));
    }

    // The whole file: the declarations in name order.
    std::string text(std::string_view header) const {
        std::string out(header);
        for (const auto& [name, declaration] : declarations_) out += "\n" + declaration;
        return out;
    }

private:
    // `role` is the role of the record holding the member: it decides whether a float may be null.
    template <class T>
    std::string type_of(Role role) {
        if constexpr (std::is_same_v<T, std::string>) return "string";
        else if constexpr (std::is_same_v<T, bool>) return "boolean";
        else if constexpr (std::is_floating_point_v<T>) return role == Role::result ? "number | null" : "number";
        else if constexpr (std::is_arithmetic_v<T>) return "number";
        else if constexpr (std::is_same_v<T, Json>) return "unknown";
        else if constexpr (IsChoiceMember<T>::value)
            throw std::runtime_error("a choice by key is a member of the record that holds its key");
        else if constexpr (IsJsonOf<T>::value) return type_of<typename IsJsonOf<T>::inner>(role);
        else if constexpr (rec::Choice<T>) return choice_union<typename T::choice_type>(role);
        else if constexpr (IsOptional<T>::value) return optional_of(type_of<typename IsOptional<T>::inner>(role));
        else if constexpr (IsVector<T>::value) return element(type_of<typename IsVector<T>::inner>(role)) + "[]";
        else if constexpr (IsPair<T>::value)
            return "[" + type_of<typename IsPair<T>::first>(role) + ", " + type_of<typename IsPair<T>::second>(role) +
                   "]";
        else if constexpr (IsStringMap<T>::value)
            return "Record<string, " + type_of<typename IsStringMap<T>::inner>(role) + ">";
        else if constexpr (rec::UnitEnum<T>) return enum_union<T>();
        else if constexpr (rec::TaggedRecord<T>) return tagged_name<T>();
        else if constexpr (rec::Record<T>) return record_ref<T>();
        else if constexpr (declared_by_list<T>) return listed_name<T>();
        else static_assert(unsupported<T>, "this member type has no TypeScript form yet");
    }

    template <class V>
    std::string choice_union(Role role) {
        std::string out;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((out += (I ? " | " : "") + element(type_of<std::variant_alternative_t<I, V>>(role))), ...);
        }
        (std::make_index_sequence<std::variant_size_v<V>>{});
        return out;
    }

    template <class E>
    static std::string enum_union() {
        constexpr auto names = enum_names(E{});
        std::string out;
        for (std::size_t i = 0; i < names.size(); ++i) out += (i ? " | " : "") + quoted(names[i]);
        return out;
    }

    template <class T>
    std::string record_ref() {
        const auto id = std::type_index(typeid(T));
        if (auto it = names_.find(id); it != names_.end()) {
            if (!declared_.contains(it->second)) declare_record<T>(it->second, Role::result);
            return it->second;
        }
        std::string n(T::record_name);  // not const: returned by move
        if (!is_identifier(n)) throw std::runtime_error("record \"" + n + "\" needs a name in the generated file");
        claim(id, n);
        declare_record<T>(n, Role::result);
        return n;
    }

    template <class T>
    std::string listed_name() const {
        if (auto it = names_.find(std::type_index(typeid(T))); it != names_.end()) return it->second;
        throw std::runtime_error("a type declared by the list is reached before it is named");
    }

    template <class T>
    void declare_record(const std::string& name, Role role) {
        declared_.insert(name);  // before the members: a record may hold itself (a tree node)
        add(name, "export type " + name + " = " + body<T>(role) + ";\n");
    }

    // "{ key: type; ... }" of a record's fields, in declaration order. A member that holds a
    // choice by key leaves it and its key to the forms that follow: "{ ... } & (| { kind: "a";
    // result: A } | ...)".
    template <class T>
    std::string body(Role role, std::string_view tag_line = {}) {
        std::string out = "{\n";
        if (!tag_line.empty()) out += "  " + std::string(tag_line) + ";\n";
        Choice choice;
        std::apply([&](auto... f) { (find_choice(choice, f, role), ...); }, T::fields());
        std::apply([&](auto... f) { (member<T>(out, f, role, choice), ...); }, T::fields());
        out += "}";
        if (choice.forms.empty()) return out;
        if (!choice.key_found)
            throw std::runtime_error("the choice of \"" + choice.member + "\" names \"" + choice.key +
                                     "\", which is not a string member its record always writes");
        return out + " & (" + choice.forms + "\n)";
    }

    // The member of a record that holds a choice by key, its key, and the forms they make.
    struct Choice {
        std::string member;
        std::string key;
        std::string forms;
        bool key_found = false;
    };

    template <class F>
    void find_choice(Choice& choice, const F& f, Role role) {
        using M = typename F::member_type;
        if constexpr (IsChoiceMember<M>::value) {
            using C = typename IsChoiceMember<M>::choice;
            using V = typename C::choice_type;
            static_assert(std::size(C::variant_names) == std::variant_size_v<V>, "one name per record");
            if (!choice.forms.empty()) throw std::runtime_error("a record holds one choice by key");
            if (f.written != nullptr || f.omit != rec::Omit::never || role == Role::params)
                throw std::runtime_error("the choice \"" + std::string(f.key) + "\" is written always, in a result");
            choice.member = f.key;
            choice.key = C::by_key;
            const std::string key = is_identifier(C::by_key) ? std::string(C::by_key) : quoted(C::by_key);
            const std::string member = is_identifier(f.key) ? std::string(f.key) : quoted(f.key);
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                ((choice.forms += "\n  | { " + key + ": " + quoted(C::variant_names[I]) + "; " + member + ": " +
                                  type_of<std::variant_alternative_t<I, V>>(role) + " }"),
                 ...);
            }
            (std::make_index_sequence<std::variant_size_v<V>>{});
        }
    }

    template <class T, class F>
    void member(std::string& out, const F& f, Role role, Choice& choice) {
        using M = typename F::member_type;
        if (!choice.forms.empty()) {
            if (f.key == choice.member) return;
            if (f.key == choice.key) {
                if constexpr (std::is_same_v<M, std::string>)
                    choice.key_found = f.written == nullptr && f.omit == rec::Omit::never;
                return;
            }
        }
        const bool may_be_left_out =
            f.written != nullptr || f.omit == rec::Omit::when_default || (role == Role::params && !f.required);
        // A member the writer leaves out while it is none is never written as null.
        const bool left_out_when_none = f.omit == rec::Omit::when_default;
        std::string type;
        if constexpr (IsOptional<M>::value) {
            if (left_out_when_none && role == Role::result) type = type_of<typename IsOptional<M>::inner>(role);
            else type = type_of<M>(role);
        } else {
            type = type_of<M>(role);
        }
        out += "  " + (is_identifier(f.key) ? std::string(f.key) : quoted(f.key)) + (may_be_left_out ? "?: " : ": ") +
               type + ";\n";
    }

    template <class T>
    std::string tagged_name() {
        const auto id = std::type_index(typeid(T));
        std::string n;
        if (auto it = names_.find(id); it != names_.end()) n = it->second;
        else n = std::string(T::tagged_name);
        if (declared_.contains(n)) return n;
        claim(id, n);
        declared_.insert(n);
        std::string out = "export type " + n + " =";
        variants<T>(out, std::make_index_sequence<std::variant_size_v<typename T::variant_type>>{});
        add(n, out + ";\n");
        return n;
    }

    template <class T, std::size_t... I>
    void variants(std::string& out, std::index_sequence<I...>) {
        (variant<T, I>(out), ...);
    }

    template <class T, std::size_t I>
    void variant(std::string& out) {
        using Alt = std::variant_alternative_t<I, typename T::variant_type>;
        const std::string tag = std::string(T::tag_key) + ": " + quoted(T::variant_names[I]);
        out += "\n  | ";
        if constexpr (rec::field_count<Alt> == 0) {
            out += "{ " + tag + " }";
        } else {
            if (names_.contains(std::type_index(typeid(Alt))) || is_identifier(Alt::record_name))
                out += "({ " + tag + " } & " + record_ref<Alt>() + ")";
            else out += indent(body<Alt>(Role::result, tag));
        }
    }

    // X | null, without a second null when X may be null itself.
    static std::string optional_of(const std::string& t) { return t.ends_with(" | null") ? t : t + " | null"; }
    static std::string element(const std::string& t) { return t.find(' ') == std::string::npos ? t : "(" + t + ")"; }
    static std::string indent(const std::string& body) {
        std::string out;
        for (char c : body) {
            out += c;
            if (c == '\n') out += "    ";
        }
        return out;
    }

    void claim(std::type_index id, std::string_view name) {
        const std::string n(name);
        if (!is_identifier(n)) throw std::runtime_error("\"" + n + "\" is not a TypeScript name");
        if (auto it = names_.find(id); it != names_.end() && it->second != n)
            throw std::runtime_error("one record is named both " + it->second + " and " + n);
        if (auto it = owners_.find(n); it != owners_.end() && it->second != id)
            throw std::runtime_error("two different records are named " + n);
        names_.emplace(id, n);
        owners_.emplace(n, id);
    }

    void add(const std::string& name, std::string declaration) {
        if (auto [it, fresh] = declarations_.emplace(name, std::move(declaration)); !fresh)
            throw std::runtime_error(name + " is declared twice");
    }

    std::map<std::type_index, std::string> names_;
    std::map<std::string, std::type_index> owners_;
    std::set<std::string> declared_;
    std::map<std::string, std::string> declarations_;
};

}  // namespace tavrel::api::wire
