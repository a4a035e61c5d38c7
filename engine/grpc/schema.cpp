#include "engine/grpc/schema.hpp"

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "core/text/trim.hpp"
#include "engine/grpc/message.hpp"
#include "engine/grpc/schema_pool.hpp"
#include "engine/grpc/well_known.hpp"

namespace tavrel::engine::grpc {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view builtin_prefix = "google/protobuf/";
constexpr std::string_view reflection_prefix = "grpc.reflection.";

// A file's bytes owned by the stream the compiler reads.
class OwnedInput final : public pb::io::ZeroCopyInputStream {
public:
    explicit OwnedInput(std::string text) : text_(std::move(text)), in_(text_.data(), static_cast<int>(text_.size())) {}
    bool Next(const void** data, int* size) override { return in_.Next(data, size); }
    void BackUp(int count) override { in_.BackUp(count); }
    bool Skip(int count) override { return in_.Skip(count); }
    std::int64_t ByteCount() const override { return in_.ByteCount(); }

private:
    std::string text_;
    pb::io::ArrayInputStream in_;
};

// Whether `p` starts with `root`, compared component by component.
bool starts_with(const fs::path& root, const fs::path& p) {
    auto ri = root.begin(), ni = p.begin();
    for (; ri != root.end(); ++ri, ++ni) {
        if (ri->empty()) continue;  // the trailing separator of a folder
        if (ni == p.end() || *ri != *ni) return false;
    }
    return true;
}

// Whether `p` lies within `root` once both are canonical (links, "." and ".." resolved); a path
// that cannot be made canonical lies outside.
bool inside(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    const auto r = fs::canonical(root, ec);
    if (ec) return false;
    const auto n = fs::canonical(p, ec);
    if (ec) return false;
    return starts_with(r, n);
}

// The text of a file the compiler needed that lies outside the workspace.
std::string outside_text(std::string_view path) {
    return fmt::format(
        "Imported file '{}' is outside the workspace folder. Move it into the workspace, or allow files outside the "
        "workspace in Settings \u2192 Data & privacy.",
        path);
}

fs::path absolute_in(const fs::path& p, const std::optional<fs::path>& root) {
    if (p.is_absolute()) return p.lexically_normal();
    return ((root ? *root : fs::current_path()) / p).lexically_normal();
}

// Resolves file names under the import paths in their order and notes each file read. With a
// confining folder, the first file found that lies outside it once links are followed is not
// read: the compile fails, naming it.
class ConfinedSourceTree final : public pb::compiler::SourceTree {
public:
    ConfinedSourceTree(std::vector<fs::path> roots, std::optional<fs::path> confine)
        : roots_(std::move(roots)), confine_(std::move(confine)) {}

    pb::io::ZeroCopyInputStream* Open(const std::string& name) override {
        const fs::path rel(name);
        if (rel.is_absolute() || name.empty()) return refuse("File name must be relative to an import path: " + name);
        for (const auto& c : rel)
            if (c == "..") return refuse("File name may not contain '..': " + name);
        for (const auto& root : roots_) {
            const auto full = (root / rel).lexically_normal();
            std::error_code ec;
            if (!fs::exists(full, ec)) continue;
            auto from = full;
            if (confine_) {
                if (!inside(*confine_, full)) {
                    if (!outside_) outside_ = full.string();
                    return refuse("File is outside the workspace folder.");
                }
                from = fs::canonical(full, ec);  // the path judged is the one read
                if (ec) continue;
            }
            std::ifstream in(from, std::ios::binary);
            if (!in) continue;
            std::ostringstream buf;
            buf << in.rdbuf();
            read_[name] = full.string();
            return new OwnedInput(std::move(buf).str());
        }
        return refuse("File not found.");
    }
    std::string GetLastErrorMessage() override { return last_; }
    // The first file found outside the confining folder, as joined from its import path.
    const std::optional<std::string>& outside() const { return outside_; }

    std::optional<std::string> path_of(const std::string& name) const {
        auto it = read_.find(name);
        if (it == read_.end()) return std::nullopt;
        return it->second;
    }

private:
    pb::io::ZeroCopyInputStream* refuse(std::string why) {
        last_ = std::move(why);
        return nullptr;
    }
    std::vector<fs::path> roots_;
    std::optional<fs::path> confine_;
    std::map<std::string, std::string> read_;
    std::string last_;
    std::optional<std::string> outside_;
};

// The generated pool's well-known files, and only those.
class BuiltinDatabase final : public pb::DescriptorDatabase {
public:
    BuiltinDatabase() : inner_(generated_pool_with_well_known_files()) {}
    bool FindFileByName(const std::string& name, pb::FileDescriptorProto* out) override {
        return name.size() > builtin_prefix.size() && name.starts_with(builtin_prefix) &&
               inner_.FindFileByName(name, out);
    }
    bool FindFileContainingSymbol(const std::string&, pb::FileDescriptorProto*) override { return false; }
    bool FindFileContainingExtension(const std::string&, int, pb::FileDescriptorProto*) override { return false; }

private:
    pb::DescriptorPoolDatabase inner_;
};

class Errors final : public pb::compiler::MultiFileErrorCollector, public pb::DescriptorPool::ErrorCollector {
public:
    void AddError(const std::string& file, int line, int column, const std::string& message) override {
        if (line >= 0) add(fmt::format("{}:{}:{}: {}", file, line + 1, column + 1, message));
        else add(fmt::format("{}: {}", file, message));
    }
    void AddError(const std::string& file, const std::string& element, const pb::Message*, ErrorLocation,
                  const std::string& message) override {
        add(fmt::format("{}: {}: {}", file, element, message));
    }
    std::string text() const { return text_; }
    // The first problem reported, alone.
    const std::string& first() const { return first_; }

private:
    void add(std::string line) {
        if (first_.empty()) first_ = line;
        if (!text_.empty()) text_ += "\n";
        text_ += line;
    }
    std::string text_;
    std::string first_;
};

void walk_files(const pb::FileDescriptor* f, std::set<const pb::FileDescriptor*>& seen,
                std::vector<const pb::FileDescriptor*>& order) {
    if (!seen.insert(f).second) return;
    for (int i = 0; i < f->dependency_count(); ++i) walk_files(f->dependency(i), seen, order);
    order.push_back(f);
}

}  // namespace

std::string GrpcMethod::service_name() const { return method->service()->full_name(); }
std::string GrpcMethod::name() const { return method->name(); }
std::string GrpcMethod::path() const { return fmt::format("/{}/{}", method->service()->full_name(), method->name()); }
const pb::Descriptor* GrpcMethod::input() const { return method->input_type(); }
const pb::Descriptor* GrpcMethod::output() const { return method->output_type(); }
bool GrpcMethod::client_streaming() const { return method->client_streaming(); }
bool GrpcMethod::server_streaming() const { return method->server_streaming(); }

GrpcMethodInfo describe_method(const GrpcMethod& method) {
    const auto* m = method.method;
    return {fmt::format("{}/{}", m->service()->full_name(), m->name()),
            m->name(),
            m->input_type()->full_name(),
            m->output_type()->full_name(),
            sample_message_json(m->input_type()),
            m->client_streaming(),
            m->server_streaming()};
}

GrpcSchema GrpcSchema::make(std::shared_ptr<const SchemaPool> pool, std::vector<std::string> services,
                            std::string source) {
    GrpcSchema s;
    for (auto& name : services)
        if (!name.starts_with(reflection_prefix)) s.services.push_back(std::move(name));
    s.source = std::move(source);
    s.pool = std::move(pool);
    return s;
}

std::vector<GrpcServiceInfo> GrpcSchema::describe() const {
    std::vector<GrpcServiceInfo> out;
    for (const auto& name : services) {
        const auto* svc = pool->pool->FindServiceByName(name);
        if (!svc) continue;
        GrpcServiceInfo info{name, {}};
        for (int i = 0; i < svc->method_count(); ++i) info.methods.push_back(describe_method({pool, svc->method(i)}));
        out.push_back(std::move(info));
    }
    return out;
}

Result<GrpcSchema> load_proto_files(const ProtoLoad& load) {
    if (load.files.empty()) return http::fail(ErrorKind::invalid_request, "No .proto files given");
    auto compile_error = [](std::string_view why) {
        return http::fail(ErrorKind::invalid_request, fmt::format("Could not compile the .proto files: {}", why));
    };
    // Every path is judged inside the workspace before anything on disk is looked at.
    std::vector<fs::path> roots;
    auto add_root = [&roots](fs::path p) {
        for (const auto& r : roots)
            if (r == p) return;
        roots.push_back(std::move(p));
    };
    std::vector<fs::path> given;
    for (const auto& f : load.files) given.push_back(absolute_in(f, load.confine_to));
    for (const auto& ip : load.import_paths) {
        auto p = absolute_in(ip, load.confine_to);
        if (load.confine_to && !inside(*load.confine_to, p))
            return compile_error(fmt::format("the import path '{}' is outside the workspace", ip));
        add_root(p);
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (load.confine_to && !inside(*load.confine_to, given[i]))
            return compile_error(fmt::format("'{}' is outside the workspace", load.files[i]));
        add_root(given[i].parent_path());
    }
    // The name of each given file relative to the first import path that holds it.
    // A file of that name under an earlier import path would be read in its place: that is refused.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < given.size(); ++i) {
        std::optional<std::string> name;
        std::size_t at = 0;
        for (; at < roots.size(); ++at) {
            if (starts_with(roots[at].lexically_normal(), given[i].lexically_normal())) {
                name = given[i].lexically_relative(roots[at]).generic_string();
                break;
            }
        }
        if (!name)
            return compile_error(fmt::format(
                "{}: File does not reside within any path specified using --proto_path (or -I).", load.files[i]));
        for (std::size_t j = 0; j < at; ++j) {
            const auto earlier = (roots[j] / *name).lexically_normal();
            std::error_code ec;
            if (!fs::exists(earlier, ec) || fs::equivalent(earlier, given[i], ec)) continue;
            return compile_error(
                fmt::format("{}: Input is shadowed in the --proto_path by \"{}\". Either use the latter file as your "
                            "input or reorder the --proto_path so that the former file's location comes first.",
                            load.files[i], earlier.string()));
        }
        names.push_back(*name);
    }

    auto pool = std::make_shared<SchemaPool>();
    auto tree = std::make_unique<ConfinedSourceTree>(roots, load.confine_to);
    auto* tree_ptr = tree.get();
    auto builtin = std::make_unique<BuiltinDatabase>();
    auto source_db = std::make_unique<pb::compiler::SourceTreeDescriptorDatabase>(tree_ptr, builtin.get());
    auto errors_owned = std::make_shared<Errors>();
    auto& errors = *errors_owned;
    pool->owned.push_back(errors_owned);
    source_db->RecordErrorsTo(&errors);
    pool->pool = std::make_unique<pb::DescriptorPool>(source_db.get(), &errors);
    pool->pool->EnforceWeakDependencies(true);
    std::vector<const pb::FileDescriptor*> opened;
    for (const auto& name : names) {
        const auto* f = pool->pool->FindFileByName(name);
        if (tree_ptr->outside()) return http::fail(ErrorKind::not_allowed, outside_text(*tree_ptr->outside()));
        if (!f)
            return compile_error(errors.text().empty() ? fmt::format("{}: could not be loaded", name) : errors.text());
        opened.push_back(f);
    }
    std::set<const pb::FileDescriptor*> seen;
    std::vector<const pb::FileDescriptor*> order;
    for (const auto* f : opened) walk_files(f, seen, order);
    std::vector<std::string> services;
    std::set<const pb::FileDescriptor*> given_set(opened.begin(), opened.end());
    std::vector<std::string> files;
    for (const auto* f : order) {
        if (given_set.contains(f))
            for (int i = 0; i < f->service_count(); ++i) services.push_back(f->service(i)->full_name());
        if (auto p = tree_ptr->path_of(f->name())) files.push_back(*p);
    }
    pool->databases.push_back(std::move(builtin));
    pool->databases.push_back(std::move(source_db));
    pool->source_tree = std::move(tree);
    auto schema = GrpcSchema::make(std::move(pool), std::move(services), "proto files");
    schema.files = std::move(files);
    return schema;
}

Result<GrpcMethod> find_grpc_method(const GrpcSchema& schema, std::string_view typed) {
    auto t = core::text::trim(typed);
    while (!t.empty() && t.front() == '/') t.remove_prefix(1);
    if (t.empty()) return http::fail(ErrorKind::invalid_request, "Pick a method to call (package.Service/Method)");
    auto cut = t.rfind('/');
    if (cut == std::string_view::npos) cut = t.rfind('.');
    if (cut == std::string_view::npos)
        return http::fail(ErrorKind::invalid_request,
                          fmt::format("'{}' is not a method name (package.Service/Method)", t));
    const std::string service(t.substr(0, cut));
    const std::string method(t.substr(cut + 1));
    const auto* svc = schema.pool->pool->FindServiceByName(service);
    if (!svc)
        return http::fail(ErrorKind::invalid_request,
                          fmt::format("Service '{}' is not in the {} (reload the services, or check the name)", service,
                                      schema.source));
    for (int i = 0; i < svc->method_count(); ++i)
        if (svc->method(i)->name() == method) return GrpcMethod{schema.pool, svc->method(i)};
    return http::fail(ErrorKind::invalid_request, fmt::format("Service '{}' has no method '{}'", service, method));
}

namespace {

// The name the runtime requires of a map field's entry message: the field's name in CamelCase
// followed by "Entry".
std::string map_entry_name(std::string_view field) {
    std::string out;
    bool upper = true;
    for (char c : field) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out + "Entry";
}

// Some servers (grpc-js, from protobuf.js descriptors) name map entries after the field as written
// ("Rpcs_by_peer"), which the runtime refuses; such an entry and its one field are renamed.
void name_map_entries(pb::DescriptorProto& message) {
    for (auto& nested : *message.mutable_nested_type()) name_map_entries(nested);
    for (auto& field : *message.mutable_field()) {
        if (field.type() != pb::FieldDescriptorProto::TYPE_MESSAGE) continue;
        const auto want = map_entry_name(field.name());
        for (auto& nested : *message.mutable_nested_type()) {
            if (!nested.options().map_entry() || nested.name() == want) continue;
            const auto& tn = field.type_name();
            if (tn != nested.name() && !tn.ends_with("." + nested.name())) continue;
            field.set_type_name(tn.substr(0, tn.size() - nested.name().size()) + want);
            nested.set_name(want);
        }
    }
}

// Every file lists as its own imports the files it sees through chains of public imports, and
// keeps no public imports of its own; an index outside the import list counts for nothing.
void flatten_public_imports(std::vector<pb::FileDescriptorProto>& files) {
    std::map<std::string, std::vector<std::string>> public_imports;
    for (const auto& fd : files) {
        auto& out = public_imports[fd.name()];
        for (const auto index : fd.public_dependency())
            if (index >= 0 && index < fd.dependency_size()) out.push_back(fd.dependency(index));
    }
    for (auto& fd : files) {
        std::set<std::string> seen(fd.dependency().begin(), fd.dependency().end());
        std::vector<std::string> stack(fd.dependency().begin(), fd.dependency().end());
        while (!stack.empty()) {
            const auto name = std::move(stack.back());
            stack.pop_back();
            const auto it = public_imports.find(name);
            if (it == public_imports.end()) continue;
            for (const auto& p : it->second) {
                if (!seen.insert(p).second) continue;
                fd.add_dependency(p);
                stack.push_back(p);
            }
        }
        fd.clear_public_dependency();
    }
}

}  // namespace

Result<std::shared_ptr<const SchemaPool>> build_reflection_pool(const std::vector<std::string>& serialized) {
    auto invalid = [](std::string_view why) {
        return http::fail(ErrorKind::protocol,
                          fmt::format("The service definitions from reflection are invalid: {}", why));
    };
    std::vector<pb::FileDescriptorProto> files;
    for (const auto& bytes : serialized) {
        pb::FileDescriptorProto fd;
        if (!fd.ParseFromString(bytes)) return invalid("a file descriptor could not be decoded");
        for (auto& m : *fd.mutable_message_type()) name_map_entries(m);
        files.push_back(std::move(fd));
    }
    flatten_public_imports(files);
    auto db = std::make_unique<pb::SimpleDescriptorDatabase>();
    std::vector<std::string> names;
    for (auto& fd : files) {
        names.push_back(fd.name());
        if (!db->AddAndOwn(new pb::FileDescriptorProto(std::move(fd))))
            return invalid(fmt::format("{} conflicts with another file", names.back()));
    }
    auto pool = std::make_shared<SchemaPool>();
    auto errors_owned = std::make_shared<Errors>();
    auto& errors = *errors_owned;
    pool->owned.push_back(errors_owned);
    pool->pool = std::make_unique<pb::DescriptorPool>(db.get(), &errors);
    for (const auto& n : names)
        if (!pool->pool->FindFileByName(n)) return invalid(errors.first().empty() ? n : errors.first());
    pool->databases.push_back(std::move(db));
    return std::shared_ptr<const SchemaPool>(std::move(pool));
}

std::optional<std::string> well_known_file(std::string_view name) {
    BuiltinDatabase db;
    pb::FileDescriptorProto fd;
    if (!db.FindFileByName(std::string(name), &fd)) return std::nullopt;
    return fd.SerializeAsString();
}

}  // namespace tavrel::engine::grpc
