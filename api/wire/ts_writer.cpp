#include "api/wire/ts_writer.hpp"

namespace tavrel::api::wire {

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

std::string quoted(std::string_view s) { return Json(std::string(s)).dump(); }

std::string TsWriter::indent(const std::string& body) {
    std::string out;
    for (char c : body) {
        out += c;
        if (c == '\n') out += "    ";
    }
    return out;
}

void TsWriter::claim(std::type_index id, std::string_view name, Role) {
    const std::string n(name);
    if (!is_identifier(n)) throw std::runtime_error("\"" + n + "\" is not a TypeScript name");
    if (auto it = names_.find(id); it != names_.end() && it->second != n)
        throw std::runtime_error("one record is named both " + it->second + " and " + n);
    if (auto it = owners_.find(n); it != owners_.end() && it->second != id)
        throw std::runtime_error("two different records are named " + n);
    names_.emplace(id, n);
    owners_.emplace(n, id);
}

void TsWriter::add(const std::string& name, std::string declaration) {
    if (auto [it, fresh] = declarations_.emplace(name, std::move(declaration)); !fresh)
        throw std::runtime_error(name + " is declared twice");
}

std::string TsWriter::text(std::string_view header) const {
    std::string out(header);
    for (const auto& [name, declaration] : declarations_) out += "\n" + declaration;
    return out;
}

}  // namespace tavrel::api::wire
