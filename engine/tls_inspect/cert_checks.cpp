// The checks over decoded items: expiry, weak keys and signatures, the order of a chain, and keys
// that belong to none of the certificates.
#include <fmt/format.h>

#include <algorithm>

#include "engine/tls_inspect/cert_decode.hpp"

namespace tavrel::engine::tls_inspect {

void sort_warnings(std::vector<ToolWarning>& warnings) {
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const ToolWarning& a, const ToolWarning& b) { return a.level < b.level; });
}

namespace {

bool weak_signature(const CertificateFacts& c) {
    if (c.self_signed && c.is_ca) return false;
    return c.signature_algorithm.find("SHA-1") != std::string::npos ||
           c.signature_algorithm.find("MD5") != std::string::npos;
}

void check_certificate(const CertificateFacts& c, std::vector<ToolWarning>& out) {
    const auto name = display_name(c);
    if (c.days_left < 0) {
        out.push_back(
            {WarningLevel::danger, "expired", fmt::format("'{}' expired on {}.", name, date_part(c.not_after))});
    } else if (c.not_yet_valid) {
        out.push_back({WarningLevel::danger, "notYetValid",
                       fmt::format("'{}' is not valid until {}.", name, date_part(c.not_before))});
    } else if (c.days_left <= 29) {
        out.push_back({WarningLevel::warning, "expiresSoon",
                       fmt::format("'{}' expires in {} day{} ({}).", name, c.days_left, c.days_left == 1 ? "" : "s",
                                   date_part(c.not_after))});
    }
    if (auto weak = weak_key_text(c.key_type, c.key_bits))
        out.push_back({WarningLevel::warning, "weakKey",
                       fmt::format("'{}' uses {} (use RSA 2048+ or ECDSA P-256+).", name, *weak)});
    if (weak_signature(c))
        out.push_back({WarningLevel::warning, "weakSignature",
                       fmt::format("'{}' is signed with {}, which is no longer secure.", name, c.signature_algorithm)});
}

}  // namespace

std::vector<ToolWarning> check_certificates(std::vector<DecodedItem>& items) {
    std::vector<ToolWarning> out;
    std::vector<const DecodedItem*> chain;
    for (const auto& item : items) {
        if (!item.certificate) continue;
        chain.push_back(&item);
        if (!item.certificate->details.parse_error) check_certificate(item.certificate->details, out);
    }
    for (const auto& item : items) {
        if (!item.request) continue;
        const auto& r = *item.request;
        if (auto weak = weak_key_text(r.key_type, r.key_bits))
            out.push_back(
                {WarningLevel::warning, "weakKey",
                 fmt::format("The request for '{}' uses {}.", r.common_name ? *r.common_name : r.subject, *weak)});
    }

    if (chain.size() >= 2) {
        const auto details = [&](std::size_t i) -> const CertificateFacts& { return chain[i]->certificate->details; };
        std::vector<std::size_t> broken;
        bool reversed = true;
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            const bool link = chain[i]->issuer_der == chain[i + 1]->subject_der;
            const bool issued_next = chain[i + 1]->issuer_der == chain[i]->subject_der;
            if (!link && (!details(i).self_signed || issued_next)) broken.push_back(i);
            if (!issued_next) reversed = false;
        }
        if (!broken.empty()) {
            if (reversed) {
                out.push_back({WarningLevel::info, "chainReversed",
                               "The certificates are in reverse order. A server sends its own certificate first, then "
                               "the one that issued it, and so on."});
            } else {
                for (auto i : broken)
                    out.push_back({WarningLevel::warning, "chainOrder",
                                   fmt::format("'{}' did not issue '{}', the certificate before it. A chain lists each "
                                               "certificate's issuer right after it (is one missing?).",
                                               display_name(details(i + 1)), display_name(details(i)))});
            }
        }
    }

    bool any_certificate = false;
    for (const auto& item : items)
        if (item.certificate) any_certificate = true;
    for (auto& item : items) {
        if (!item.key || item.spki_der.empty()) continue;
        auto& matches = item.key->matches;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto& c = items[i];
            if ((c.certificate || c.request) && !c.spki_der.empty() && c.spki_der == item.spki_der)
                matches.push_back(static_cast<std::uint32_t>(i));
        }
        if (item.key->is_private && matches.empty() && any_certificate)
            out.push_back({WarningLevel::danger, "keyMismatch", "The private key doesn't match any certificate here."});
    }
    sort_warnings(out);
    return out;
}

}  // namespace tavrel::engine::tls_inspect

TAVREL_RECORD_INSTANTIATE(tavrel::engine::tls_inspect::ToolWarning)
