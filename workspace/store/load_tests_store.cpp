#include "workspace/store/load_tests_store.hpp"

#include "workspace/store/item_files.hpp"

namespace tavrel::workspace {

Json LoadTestNode::to_json() const { return rec::to_value(*this); }

WsResult<std::filesystem::path> load_test_file_path(const Workspace& ws, std::string_view id) {
    return flat::file_path(ws, load_tests_folder, id);
}

std::vector<ScanEntry<LoadTest>> scan_load_tests(const Workspace& ws) {
    return flat::scan(ws, load_tests_folder, read_load_test_file);
}

WsResult<LoadTest> Workspace::read_load_test(std::string_view id) const {
    const Workspace& ws = *this;
    return flat::read(ws, load_tests_folder, id, read_load_test_file);
}

std::vector<LoadTestNode> Workspace::list_load_tests() const {
    std::vector<LoadTestNode> out;
    for (auto& e : scan_load_tests(*this)) {
        LoadTestNode n;
        n.id = e.id;
        if (e.item) {
            const LoadTest& t = *e.item;
            n.name = flat::display_name(t.name, e.id);
            n.model = t.model;
            for (const auto& target : t.targets) n.targets += target.enabled ? 1 : 0;
            for (const auto& stage : t.stages) n.duration_secs += stage.duration_secs;
            n.seq = t.seq;
        } else {
            n.name = e.id;
            n.seq = unreadable_item_seq;
            n.error = e.item.error().message;
        }
        out.push_back(std::move(n));
    }
    return out;
}

json::ReadResult<LoadTest> LoadTest::from_yaml(const yaml::Document& doc) { return yaml::read_document<LoadTest>(doc); }

WsResult<LoadTest> read_load_test_file(const std::filesystem::path& path) { return read_item_file<LoadTest>(path); }

WsResult<void> LoadTest::save_yaml(const std::filesystem::path& path, const LoadTest& test) {
    return flat::save_file(path, test, load_tests_folder.word);
}

WsResult<std::string> Workspace::create_load_test(LoadTest test) const {
    const Workspace& ws = *this;
    return flat::create(ws, load_tests_folder, read_load_test_file, std::move(test));
}

WsResult<std::string> Workspace::save_load_test(std::string_view id, const LoadTest& test) const {
    const Workspace& ws = *this;
    return flat::save(ws, load_tests_folder, id, test);
}

WsResult<std::filesystem::path> write_existing_load_test(const Workspace& ws, std::string_view id,
                                                         const LoadTest& test) {
    return flat::write_existing(ws, load_tests_folder, id, test);
}

WsResult<void> Workspace::write_load_test_file(std::string_view id, const LoadTest& test) const {
    const Workspace& ws = *this;
    auto path = write_existing_load_test(ws, id, test);
    if (!path) return ws_error(std::move(path.error()));
    return {};
}

WsResult<std::string> Workspace::duplicate_load_test(std::string_view id) const {
    auto t = read_load_test(id);
    if (!t) return ws_error(std::move(t.error()));
    t->name += " copy";
    return create_load_test(std::move(*t));
}

WsResult<void> Workspace::reorder_load_tests(const std::vector<std::string>& ids) const {
    const Workspace& ws = *this;
    return flat::reorder(ws, load_tests_folder, read_load_test_file, ids);
}

WsResult<void> Workspace::trash_load_test(std::string_view id) const {
    const Workspace& ws = *this;
    return flat::trash(ws, load_tests_folder, id);
}

}  // namespace tavrel::workspace
