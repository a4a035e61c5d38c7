#pragma once
// What the catalogue adds to an imported collection: the request of a GraphQL entry, the base
// address, the variables it knows (and which are secrets), the removal of header rows that would
// send an empty credential beside the collection's auth, the notice about scripts the collection
// brings, and the documentation of the new folder.
#include <string>
#include <string_view>
#include <vector>

#include "api/results/catalog.hpp"
#include "workspace/store/import_writer.hpp"

namespace tavrel::api::catalog {

workspace::ImportedCollection graphql_collection(const results::CatalogEntry& entry,
                                                 const results::CatalogGraphql& source);
void set_base_url_variable(workspace::ImportedCollection& collection, std::string_view base_url);
void merge_catalog_variables(workspace::ImportedCollection& collection, const std::vector<std::string>& secrets,
                             const std::vector<workspace::Variable>& variables);
// Removes, at any depth, the header rows named like the header `auth` sends whose value is blank.
void catalog_auth_header(std::vector<workspace::ImportedItem>& items, const workspace::Auth& auth);
// True when the collection, one of its folders or one of its requests carries a script.
bool carries_scripts(const workspace::ImportedCollection& collection);
inline constexpr std::string_view scripts_warning =
    "This collection carries scripts from its publisher. They are the publisher's code and run when its requests "
    "are sent: read them (in the folder and request settings) before you send anything.";
std::string catalog_folder_docs(const results::CatalogEntry& entry, std::string_view former_docs);

}  // namespace tavrel::api::catalog
