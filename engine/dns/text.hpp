#pragma once
// The names of DNS record types, classes and response codes as the DNS tool shows them, the
// record-type field of a DNS request, and the quoted text of TXT strings. Unknown numbers get
// the generic forms TYPEn, CLASSn and RCODEn.
#include <cstdint>
#include "core/expected.hpp"
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::engine::dns {

inline constexpr std::uint16_t type_a = 1;
inline constexpr std::uint16_t type_ns = 2;
inline constexpr std::uint16_t type_cname = 5;
inline constexpr std::uint16_t type_soa = 6;
inline constexpr std::uint16_t type_ptr = 12;
inline constexpr std::uint16_t type_mx = 15;
inline constexpr std::uint16_t type_txt = 16;
inline constexpr std::uint16_t type_aaaa = 28;
inline constexpr std::uint16_t type_srv = 33;
inline constexpr std::uint16_t type_opt = 41;
inline constexpr std::uint16_t type_ixfr = 251;
inline constexpr std::uint16_t type_axfr = 252;
inline constexpr std::uint16_t type_any = 255;
inline constexpr std::uint16_t type_caa = 257;
inline constexpr std::uint16_t class_in = 1;

// The type's name from the tool's table, else "TYPE" and the number.
std::string dns_type_text(std::uint16_t type);
// The type's name when the tool's table has it.
std::optional<std::string_view> dns_type_name(std::uint16_t type);
// IN, CH, HS, NONE, ANY, else "CLASS" and the number. `opt` marks the class field of an EDNS
// OPT record (the payload size), shown as "OPT".
std::string dns_class_text(std::uint16_t cls, bool opt = false);
// NOERROR ... BADCOOKIE, else "RCODE" and the number; 16 is BADVERS.
std::string dns_rcode_text(std::uint16_t rcode);

// The record-type field of a DNS request: empty or GET is A, TYPEn, or a queryable name.
// Refuses OPT and zone transfers with their own messages.
std::expected<std::uint16_t, std::string> parse_dns_record_type(std::string_view text);

// TXT character-strings, each in double quotes with \" and \\ escaped, control characters and
// invalid UTF-8 bytes as \DDD, joined by one space. `strings` is the record data: a length byte,
// then that many bytes, repeated.
std::string txt_data_text(std::string_view strings);

}  // namespace tavrel::engine::dns
