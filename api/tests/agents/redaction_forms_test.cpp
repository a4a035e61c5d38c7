// A server that echoes a secret back in the encodings other programs write it in, in another case,
// split, or only in part: send_request, as an agent calls it, shows none of them, neither in the
// body nor in a header. The encodings are python3's own (binascii, json, base64, urllib.parse,
// html, str), not this program's.
#include <fstream>
#include <sstream>

#include "api/tests/agents/tool_peer.hpp"
#include "load/tests/peer.hpp"

namespace tavrel::api::agents {
namespace redaction_forms_tests {

using namespace tool_peer;
using ::tavrel::load::testing::TestWorkspace;

// Every mark the encoders treat apart: "$ / + = & < >" and a space; 64 characters, so that 40 of
// them are not the whole.
constexpr std::string_view kSecret = "S3cr$t/p+q=r&s<t>u vKx9Qm7Lp2Rn8Wz4Ty6Vb1Cd5Fg3Hj0MkN7sX4aE2iO5u";

// Answers GET /form/<n> (the n-th form of the table) with "before <form> after" as the body and, for a form on one line,
// the header "X-Echo: <form>", the form made of the X-Secret header it was sent. At start it
// writes the table: per form its text and the needles that must not survive redaction (the form
// and the secret; for Base64, the characters only the secret fixes; for a split secret, its two
// halves; for a part, the part).
constexpr std::string_view kEchoServer = R"PY(
import base64, binascii, html, json, re, sys, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

def b64_run(data, start, length):
    enc = base64.b64encode(data).decode()
    return enc[(8 * start + 5) // 6:(8 * (start + length)) // 6]

def forms(s):
    b = s.encode()
    q = urllib.parse.quote
    pct = q(s, safe='')
    hexs = binascii.hexlify(b).decode()
    half = len(s) // 2
    lead = b'{"user":"ann","scope":"read write","pw":"'[:40]
    wide = lead + b'0123456789'
    b64 = base64.b64encode(b).decode()
    out = {
        'plain': s,
        'plain split by a line break': s[:9] + '\n' + s[9:],
        'hex': binascii.hexlify(b).decode(),
        'HEX': binascii.hexlify(b).decode().upper(),
        'JSON with \\/ (PHP)': json.dumps(s)[1:-1].replace('/', '\\/'),
        'JSON with \\u0026 \\u003c \\u003e (Go)': json.dumps(s, ensure_ascii=False)[1:-1]
            .replace('&', '\\u0026').replace('<', '\\u003c').replace('>', '\\u003e'),
        '\\uXXXX for every character': ''.join('\\u%04x' % ord(c) for c in s),
        '\\uXXXX for every character, upper case': ''.join('\\u%04X' % ord(c) for c in s),
        'percent-encoded twice': q(pct, safe=''),
        'form-encoded twice': q(urllib.parse.quote_plus(s), safe=''),
        'percent-encoded, upper case': pct,
        'percent-encoded, lower case': re.sub('%[0-9A-F]{2}', lambda m: m.group(0).lower(), pct),
        'HTML entities': html.escape(s),
        'HTML entities with &#x2F;': html.escape(s).replace('/', '&#x2F;'),
        'Base64 split by CRLF': b64[:13] + '\r\n' + b64[13:],
        'Base64 wrapped at 76 columns': base64.encodebytes(wide + b + b'"}').decode(),
        'Base64 wrapped at 64 columns': '\n'.join(
            base64.b64encode(lead + b + b'"}').decode()[i:i + 64] for i in range(0, 200, 64)).strip(),
        'upper case': s.upper(),
        'lower case': s.lower(),
        'title case': s.title(),
        'swapped case': s.swapcase(),
        'HTML entities by decimal number': ''.join('&#%d;' % ord(c) if c in '&<>"\'+/=$' else c for c in s),
        'HTML entities by hex number': ''.join('&#x%x;' % ord(c) if c in '&<>"\'+/=$' else c for c in s),
        'every character as a decimal entity': ''.join('&#%d;' % ord(c) for c in s),
        'every character as a hex entity': ''.join('&#X%X;' % ord(c) for c in s),
        'JSON with \\u002b': json.dumps(s)[1:-1].replace('+', '\\u002b'),
        'JavaScript \\x26': ''.join('\\x%02x' % ord(c) if c in '&<>+=/$' else c for c in s),
        'every character as \\xXX': ''.join('\\x%02X' % ord(c) for c in s),
        'hex with colons': ':'.join('%02x' % x for x in b),
        'hex in mixed case': ''.join(c.upper() if i % 3 else c for i, c in enumerate(hexs)),
        'every byte percent-encoded': ''.join('%%%02X' % x for x in b),
        'split by a space': s[:half] + ' ' + s[half:],
        'split by <br>': s[:half] + '<br>' + s[half:],
        'split by a quoted-printable soft break': s[:half] + '=\r\n' + s[half:],
        'its first 40 characters': s[:40],
        'its last 24 characters': s[-24:],
        'Base64 of the hex': base64.b64encode(hexs.encode()).decode(),
    }
    before = {'Base64 split by CRLF': b'', 'Base64 wrapped at 76 columns': wide, 'Base64 wrapped at 64 columns': lead}
    needles = {}
    for name, form in out.items():
        if name in before:
            needles[name] = [b64_run(before[name] + b, len(before[name]), len(b))]
        elif name == 'Base64 of the hex':
            needles[name] = [b64_run(hexs.encode(), 0, len(hexs))]
        elif name.startswith('split'):
            needles[name] = [s[:half], s[half:]]
        elif name.startswith('its '):
            needles[name] = [form]
        else:
            needles[name] = [form.replace('\r', '').replace('\n', ''), s]
    return out, needles

class Echo(BaseHTTPRequestHandler):
    def do_GET(self):
        secret = self.headers.get('X-Secret', '')
        table, _ = forms(secret)
        index = self.path[len('/form/'):]
        if secret != sys.argv[2] or not index.isdigit() or int(index) >= len(table):
            self.send_response(400)
            self.end_headers()
            return
        form = list(table.values())[int(index)]
        body = ('before ' + form + ' after').encode()
        self.send_response(200)
        self.send_header('Content-Type', 'text/plain')
        self.send_header('Content-Length', str(len(body)))
        if '\n' not in form:
            self.send_header('X-Echo', form)
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass

table, needles = forms(sys.argv[2])
json.dump({'forms': table, 'needles': needles}, open(sys.argv[3], 'w'))
ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Echo).serve_forever()
)PY";

struct EchoPeer {
    testsupport::Child child;
    std::uint16_t port = 0;
    Json table;
};

std::optional<EchoPeer> start_echo(const std::filesystem::path& dir) {
    const auto python = testsupport::find_program("python3");
    if (python.empty()) return std::nullopt;
    EchoPeer p;
    p.port = testsupport::free_port();
    const auto script = dir / "echo.py";
    const auto table = dir / "forms.json";
    std::ofstream(script) << kEchoServer;
    p.child = testsupport::Child(
        {python, script.string(), std::to_string(p.port), std::string(kSecret), table.string()}, dir / "echo.log");
    if (!testsupport::wait_for_port(p.port)) return std::nullopt;
    std::ifstream in(table);
    std::stringstream ss;
    ss << in.rdbuf();
    p.table = Json::parse(ss.str());
    return p;
}

std::string without_line_breaks(std::string s) {
    std::erase(s, '\r');
    std::erase(s, '\n');
    return s;
}

std::string slug(std::size_t i) { return "form" + std::to_string(i) + ".yaml"; }

TEST(AgentRedactionForms, NoEncodingOfAnEchoedSecretReachesTheAgent) {
    Fixture f;
    auto peer = start_echo(f.dir);
    ASSERT_TRUE(peer) << "python3 could not serve the echo";
    TestWorkspace ws("http://127.0.0.1:" + std::to_string(peer->port));
    std::vector<std::string> names;
    for (auto it = peer->table["forms"].begin(); it != peer->table["forms"].end(); ++it) names.push_back(it.key());
    ASSERT_EQ(names.size(), 37u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        ws.request(slug(i), "Form " + std::to_string(i), "{{base}}/form/" + std::to_string(i),
                   "headers:\n- key: X-Secret\n  value: '{{token}}'\n");
    }
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    Json vars = Json::array({Json{{"key", "token"}, {"value", std::string(kSecret)}, {"secret", true}}});
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env && f.call("env.setActive", Json{{"id", *env}}));
    agents_ask_everything(f);

    session::SessionPtr session;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& name = names[i];
        SCOPED_TRACE(name);
        auto running = start_tool(f, "send_request", Json{{"path", slug(i)}, {"maxBodyChars", 100000}}, session);
        if (!session) {
            session = running.session;
            auto q = question(f);
            ASSERT_TRUE(q);
            answer(f, *q, true, true);
        }
        auto out = finish(running);
        ASSERT_TRUE(out) << out.error().message;
        const auto& v = out->result;
        ASSERT_EQ(v["status"], 200) << v.dump();
        const std::string form = peer->table["forms"][name];
        const auto body = v["body"].get<std::string>();
        EXPECT_TRUE(body.starts_with("before ") && body.ends_with(" after")) << body;
        EXPECT_NE(body.find("{{token}}"), std::string::npos) << body;
        std::string echoed;
        for (const auto& h : v["headers"])
            if (h.get<std::string>().starts_with("X-Echo: ") || h.get<std::string>().starts_with("x-echo: "))
                echoed = h;
        if (form.find('\n') == std::string::npos) EXPECT_NE(echoed.find("{{token}}"), std::string::npos) << echoed;
        const auto shown = without_line_breaks(body) + "\n" + echoed;
        for (const auto& needle : peer->table["needles"][name])
            EXPECT_EQ(shown.find(needle.get<std::string>()), std::string::npos) << needle << " in " << shown;
        EXPECT_EQ(v.dump().find(kSecret), std::string::npos);
    }
}

}  // namespace redaction_forms_tests
}  // namespace tavrel::api::agents
