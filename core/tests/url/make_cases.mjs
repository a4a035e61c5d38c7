// Writes cases.json, the expected results the URL layer's tests compare against.
//
// How the table was made: `node core/tests/url/make_cases.mjs > core/tests/url/cases.json`,
// run with Node.js v20 (its URL and URLSearchParams implement the WHATWG URL Standard; IDNA by
// ICU). Every input below, with its optional base, goes through `new URL(input, base)`; the table
// keeps the href, the origin and each component getter, or `"failure": true` when the
// constructor throws. Form cases go through `new URLSearchParams(input)` (the input has no
// leading "?") and keep the parsed pairs, their serialization and the serialization after sort().
// The C++ test only reads the committed table; it never runs Node. Rerun this script after
// adding a case and commit both files.

const urlCases = [
  // Scheme, case and trimming
  ['HTTP://EXAMPLE.COM/'], ['hTtPs://Example.Com/Path'], ['http://example.com'], ['https://example.com:'],
  ['  http://example.com/  '], ['\u0000\u001f http://example.com/\u0001 '], ['ht\ttp://exa\nmple.com/pa\rth'],
  ['http://example.com/a\tb'], ['a+b-c.d://host/'], ['1http://host/'], ['http:'], ['https:'], ['x:'],
  ['ws://h/'], ['wss://h:443/'], ['ftp://h:21/'], ['ftp://h:22/'], ['ws://h:80/'], ['wss://h:80/'],
  // Backslashes and slashes
  ['http:\\\\example.com\\a\\b'], ['http:/example.com/'], ['http:example.com/'], ['http:////example.com/'],
  ['https:\\/\\example.com'], ['sc:\\\\host\\path'], ['sc://host\\path'], ['http://h/a\\..\\b'],
  ['\\\\server\\share', 'http://base/'], ['/\\server/x', 'http://base/'], ['\\x', 'http://base/a/b'],
  // Default ports and ports
  ['http://h:80/'], ['http://h:080/'], ['https://h:443'], ['http://h:443/'], ['https://h:80/'],
  ['http://h:65535/'], ['http://h:65536/'], ['http://h:0/'], ['http://h:00000000000080/'],
  ['http://h:8a/'], ['http://h:-1/'], ['http://h: 80/'], ['sc://h:80/'], ['sc://h:/'], ['http://h:/'],
  ['http://h:99999999999999999999/'], ['http://[::1]:8080/'], ['http://:80/'], ['sc://:80/'],
  ['file://h:80/'],
  // User info
  ['http://user:pass@host/'], ['http://user@host/'], ['http://:pass@host/'], ['http://user:@host/'],
  ['http://@host/'], ['http://:@host/'], ['http://a@b@host/'], ['http://a:b:c@host/'],
  ['http://us er:pa ss@host/'], ['http://u%20:p%3A@host/'], ['http://\u00fcser:p\u00e4ss@host/'],
  ['http://u;=$&+,@host/'], ['http://u[]^|@host/'], ['http://user@/'], ['http://user:pass@/'],
  ['http://user:pass@'], ['sc://user@/'], ['sc://user:pass@host/'], ['http://u/ser@host/'],
  ['http://us\\er@host/'], ['http://u?s@host/'], ['http://u#s@host/'], ['http://@@host/'],
  ['http://a:b@c:d@host/'], ['https://user:pa%40ss@host:444/p'],
  // Percent-encoding of each component
  ['http://h/ !"#$%&\'()*+,-./'], ['http://h/:;<=>?@[\\]^_`{|}~'], ['http://h/\u00e9\u20ac\ud83d\ude00'],
  ['http://h/%zz%2'], ['http://h/a%2fb%2Fc'], ['http://h/?q= !"#$%&\'()*+,-./'],
  ['http://h/?q=:;<=>?@[\\]^_`{|}~'], ['sc://h/?q= !"\'<>'], ['http://h/?\u00e9=\u20ac'],
  ['http://h/# !"#$%&\'()*+,-./'], ['http://h/#:;<=>?@[\\]^_`{|}~'], ['http://h/#\u00e9\ud83d\ude00'],
  ['http://h/#a#b'], ['http://h/?a?b'], ['http://h/\u007f'], ['http://h/?\u007f#\u007f'],
  ['http://h/\u0001?\u0001#\u0001'], ['http://h/a b'], ['http://h/a%20b'], ['http://h/{}'],
  ['sc:opaque {}`"<>\u00e9'], ['http://h/?'], ['http://h/#'], ['http://h/?#'], ['http://h?x'],
  ['http://h#x'], ['http://h/p?q=1#f?g#h'],
  // Domains and IDNA
  ['http://ExAmPlE.CoM/'], ['http://m\u00fcnchen.de/'], ['http://M\u00dcNCHEN.DE/'], ['http://xn--mnchen-3ya.de/'],
  ['http://XN--MNCHEN-3YA.DE/'], ['http://\u65e5\u672c.jp/'], ['http://\u0441\u0430\u0439\u0442.\u0440\u0444/'],
  ['http://fa\u00df.de/'], ['http://\u03c2.gr/'], ['http://xn--a.com/'], ['http://xn--/'], ['http://xn--abc-.com/'],
  ['http://xn--zca.de/'], ['http://a.xn--.com/'], ['http://ex\u00adample.com/'], ['http://exa%C3%B1o.com/'],
  ['http://%C3%A9.com/'], ['http://%ff.com/'], ['http://\uff21\uff22.com/'], ['http://a\u3002b.com/'],
  ['http://a\uff0eb.com/'], ['http://\u2615.com/'], ['http://a..b.com/'], ['http://.a.com/'],
  ['http://a.com./'], ['http://a.com../'], ['http://-a.com/'], ['http://a-.com/'], ['http://a--b.com/'],
  ['http://ab--c.com/'], ['http://a_b.com/'], ['http://a*b.com/'], ['http://a!b.com/'], ['http://a~b.com/'],
  ['http://a\'b.com/'], ['http://a$b.com/'], ['http://a,b.com/'], ['http://a"b.com/'], ['http://a`b.com/'],
  ['http://a{b}.com/'], ['http://a=b.com/'], ['http://a+b.com/'], ['http://a;b.com/'], ['http://a&b.com/'],
  ['http://a(b).com/'], ['http://\u0661\u0662\u0663.com/'], ['http://\u200d.com/'], ['http://a\u200cb.com/'],
  ['http://\u0627\u0644\u0639\u0631\u0628\u064a\u0629.com/'], ['http://caf\u00e9.COM/'], ['http://cafe\u0301.com/'],
  ['http://\u1100\u1161.com/'], ['http://' + 'a'.repeat(70) + '.com/'], ['http://\u00e9' + 'a'.repeat(70) + '.com/'],
  ['http://\ufffd.com/'], ['http://\u0080.com/'], ['http://a\u00a0b.com/'], ['http://%2e/'], ['http://%2E%2E/'],
  ['http://localhost/'], ['http://LOCALHOST:8080/'], ['http://\u24b6.com/'], ['http://\u2488.com/'],
  ['http://\u00bd.com/'], ['http://\u0130.com/'], ['http://xn--ls8h.la/'], ['http://\ud83d\udca9.la/'],
  ['https://xn--p1ai/'], ['http://xn--fa-hia.de/'], ['http://XN--fa-hia.DE/'], ['http://ab--\u00e9.com/'],
  ['http://-\u00e9.com/'], ['http://\u00e9-.com/'], ['http://a..b\u00e9.com/'], ['http://\u00e9.com./'],
  ['http://\u00e9..com/'], ['http://\u0301a.com/'], ['http://a\u05d0.com/'], ['http://\u05d0\u05d1.com/'],
  ['http://xn--53h.com/'], ['http://xn--ls8h.xn--53h/'], ['http://\u00e9.xn--a/'], ['http://\u00e9.1.2/'],
  ['http://\u00e9.0x1/'], ['http://\uff11\uff12\uff17.0.0.1/'], ['http://a.\u00e9:8080/'], ['http://\u00e9\u200b.com/'],
  ['http://a_b-\u00e9.com/'], ['http://_~-\u00e9-.com/'], ['http://\u00c9-X.com/'], ['http://fa\u00df-.de/'],
  // Forbidden host code points
  ['http://a b.com/'], ['http://a<b.com/'], ['http://a>b.com/'], ['http://a^b.com/'], ['http://a|b.com/'],
  ['http://a%b.com/'], ['http://a%25b.com/'], ['http://a%20b.com/'], ['http://a%00b.com/'], ['http://a%7Fb.com/'],
  ['http://a%3Ab.com/'], ['http://a%2Fb.com/'], ['http://a%40b.com/'], ['http://a%5Bb.com/'], ['http://a[b.com/'],
  ['http://a]b.com/'], ['http://a\u0000b/'], ['http://a\u0001b/'], ['sc://a b/'], ['sc://a<b/'], ['sc://a%b/'],
  ['sc://a^b/'], ['sc://a|b/'], ['sc://a\u0001b/'], ['sc://a%20b/'], ['sc://\u00e9/'], ['sc://A.B/'],
  ['sc://[::1]/'], ['sc://[1]/'], ['sc://a]/'], ['sc://a\'b"c/'], ['sc://a$b&c/'], ['sc://%41/'],
  ['http://a%23b.com/'], ['http://a%3Fb.com/'], ['http://a%5Cb.com/'], ['sc://a\u0000b/'],
  // IPv4
  ['http://127.0.0.1/'], ['http://0x7f.1/'], ['http://0x7F.0.0.1/'], ['http://0177.0.0.1/'], ['http://2130706433/'],
  ['http://017700000001/'], ['http://0x7f000001/'], ['http://127.1/'], ['http://127.0.1/'], ['http://1.2.3.4./'],
  ['http://1.2.3.4../'], ['http://1.2.3.4.5/'], ['http://256.0.0.1/'], ['http://1.256/'], ['http://1.2.65536/'],
  ['http://4294967295/'], ['http://4294967296/'], ['http://0x100000000/'], ['http://0xffffffff/'],
  ['http://0x/'], ['http://0x.0x.0/'], ['http://00/'], ['http://09/'], ['http://0x1g/'], ['http://1.2.3.09/'],
  ['http://foo.09/'], ['http://foo.0x4/'], ['http://foo.0xg/'], ['http://0xg.foo/'], ['http://1.2.3.4.foo/'],
  ['http://foo.1.2.3.4/'], ['http://%30x7f.1/'], ['http://\uff10\uff58\uff17\uff46.1/'], ['http://1.2.3/'],
  ['http://999999999999999999999/'], ['http://0.0.0.0/'], ['http://1.0x0.0/'], ['sc://127.1/'], ['sc://0x7f.1/'],
  ['http://01.02.03.04/'], ['http://0X1.0X2/'], ['http://1..2/'], ['http://.1/'], ['http://1.2.3.4.5.6/'],
  ['http://255.255.255.255/'], ['http://255.255.255.256/'], ['file://0x7f.1/x'],
  // IPv6
  ['http://[::1]/'], ['http://[::]/'], ['http://[0:0:0:0:0:0:0:1]/'], ['http://[1:0:0:0:0:0:0:0]/'],
  ['http://[1:0:0:2:0:0:0:3]/'], ['http://[1:0:0:2:0:0:3:4]/'], ['http://[1::2:0:0:3]/'], ['http://[FEDC:BA98::7654:3210]/'],
  ['http://[2001:db8:0:0:1:0:0:1]/'], ['http://[2001:0db8:0000::0001]/'], ['http://[::ffff:192.168.0.1]/'],
  ['http://[::127.0.0.1]/'], ['http://[1:2:3:4:5:6:1.2.3.4]/'], ['http://[1:2:3:4:5:6:7:1.2.3.4]/'],
  ['http://[::1.2.3]/'], ['http://[::1.2.3.4.5]/'], ['http://[::01.2.3.4]/'], ['http://[::256.2.3.4]/'],
  ['http://[1:2:3:4:5:6:7:8]/'], ['http://[1:2:3:4:5:6:7:8:9]/'], ['http://[1:2:3:4:5:6:7]/'], ['http://[1::2::3]/'],
  ['http://[:1]/'], ['http://[1:]/'], ['http://[::1/'], ['http://::1]/'], ['http://[12345::]/'], ['http://[g::]/'],
  ['http://[::1]x/'], ['http://[::%31]/'], ['http://[1:2:3:4:5:6:7::]/'], ['http://[::2:3:4:5:6:7:8]/'],
  ['http://[0:0:1:0:0:1:0:0]/'], ['http://[::a.b.c.d]/'], ['http://[]/'], ['http://[::1.]/'], ['http://[::255.255.255.255]/'],
  ['http://[1:2::3:4]:81/'], ['http://[0::0:0]/'],
  // Dot segments
  ['http://h/a/./b/../c'], ['http://h/a/b/..'], ['http://h/a/b/.'], ['http://h/..'], ['http://h/../../x'],
  ['http://h/a/%2e/b'], ['http://h/a/%2E%2e/b'], ['http://h/a/.%2e/b'], ['http://h/a/%2e./b'], ['http://h/a/...'],
  ['http://h/a/..b'], ['http://h/a/b/..?q'], ['http://h/a/b/.#f'], ['http://h/./'], ['http://h/a//../b'],
  ['sc://h/a/../b'], ['sc://h/..'], ['sc:/a/../b'], ['sc:/a/..'], ['sc:/.//p'], ['sc:/..//p'], ['sc:a/../b'],
  ['web+demo:/.//not-a-host/'], ['http://h/a/%2e%2E'], ['http://h/a\\.\\b'],
  // File URLs
  ['file:///C:/x'], ['file:///C|/x'], ['file:C:/x'], ['file:/C:/x'], ['file://C:/x'], ['file:///c:/../..'],
  ['file:///C:/a/../../b'], ['file://host/x'], ['file://localhost/x'], ['file://LOCALHOST/x'], ['file:///x'],
  ['file:x'], ['file:/x'], ['file://'], ['file:'], ['file:?q'], ['file:#f'], ['file:\\\\host\\share\\x'],
  ['file:///a b/\u00e9'], ['file://host/C:/x'], ['file:///C:'], ['file:///C:/'], ['file:///C/x'],
  ['file://h\u00e9/x'], ['file://[::1]/x'], ['file://user@host/x'], ['file://host:8/x'], ['file:..'],
  ['FILE:///X'], ['file://%2e/x'], ['file:////host/x'], ['file:/C|\\x'], ['file:c:\\x'],
  ['x', 'file:///C:/a/b'], ['/x', 'file:///C:/a/b'], ['..', 'file:///C:/a'], ['../../..', 'file:///C:/a/b'],
  ['D:/y', 'file:///C:/a'], ['?q', 'file:///a/b'], ['#f', 'file:///a/b'], ['//host/x', 'file:///C:/a'],
  ['\\\\host\\x', 'file:///a'], ['file:x', 'file:///a/b'], ['C|', 'file:///a/b'], ['C|/x', 'file://host/a'],
  ['/C|/x', 'file://host/a'], ['x', 'file://host/a/b'], ['', 'file:///a/b?q#f'], ['file:', 'file:///a/b?q'],
  ['file:?x', 'file:///a/b?q'], ['file:#x', 'file:///a/b?q'], ['file:/', 'file://host/a'],
  ['C|\\x', 'file:///a/b'], ['C|?q', 'file:///a/b'], ['C|#f', 'file:///a/b'],
  // Opaque paths
  ['mailto:user@example.com'], ['mailto:User@Example.COM?subject=Hi There'], ['mailto:a b'],
  ['data:text/plain,hello world'], ['data:,A%20B#frag'], ['javascript:alert(1)'], ['about:blank'],
  ['urn:isbn:0451450523'], ['tel:+1-555-0100'], ['sc:\u00e9 \u0001'], ['sc:?q'], ['sc:#f'], ['sc:'],
  ['news:comp.lang'], ['mailto:a ?x'], ['sc:a\\b'], ['sc:/a\\b'], ['blob:https://a.com:8080/x'],
  ['blob:ftp://a/x'], ['blob:file:///x'], ['blob:nonsense'], ['#f', 'mailto:a'], ['?q', 'mailto:a'],
  ['x', 'mailto:a'], ['', 'mailto:a#b'], ['#g', 'mailto:a?q#f'],
  // Relative resolution
  ['g', 'http://a/b/c/d;p?q'], ['./g', 'http://a/b/c/d;p?q'], ['g/', 'http://a/b/c/d;p?q'], ['/g', 'http://a/b/c/d;p?q'],
  ['//g', 'http://a/b/c/d;p?q'], ['?y', 'http://a/b/c/d;p?q'], ['g?y', 'http://a/b/c/d;p?q'], ['#s', 'http://a/b/c/d;p?q'],
  ['g#s', 'http://a/b/c/d;p?q'], ['g?y#s', 'http://a/b/c/d;p?q'], [';x', 'http://a/b/c/d;p?q'], ['g;x', 'http://a/b/c/d;p?q'],
  ['', 'http://a/b/c/d;p?q'], ['.', 'http://a/b/c/d;p?q'], ['./', 'http://a/b/c/d;p?q'], ['..', 'http://a/b/c/d;p?q'],
  ['../', 'http://a/b/c/d;p?q'], ['../g', 'http://a/b/c/d;p?q'], ['../..', 'http://a/b/c/d;p?q'],
  ['../../g', 'http://a/b/c/d;p?q'], ['../../../g', 'http://a/b/c/d;p?q'], ['/./g', 'http://a/b/c/d;p?q'],
  ['/../g', 'http://a/b/c/d;p?q'], ['g.', 'http://a/b/c/d;p?q'], ['.g', 'http://a/b/c/d;p?q'], ['g..', 'http://a/b/c/d;p?q'],
  ['..g', 'http://a/b/c/d;p?q'], ['./../g', 'http://a/b/c/d;p?q'], ['./g/.', 'http://a/b/c/d;p?q'],
  ['g/./h', 'http://a/b/c/d;p?q'], ['g/../h', 'http://a/b/c/d;p?q'], ['http:g', 'http://a/b/c/d;p?q'],
  ['http:/g', 'http://a/b/c/d;p?q'], ['https:g', 'http://a/b/c/d;p?q'], ['HTTP:g', 'http://a/b/c/d;p?q'],
  ['//user:pw@other:81/x', 'http://a/b'], ['///x', 'http://a/b'], ['\\\\x\\y', 'http://a/b'], ['  /x  ', 'http://a/b'],
  ['x', 'http://u:p@a:81/b/c?q#f'], ['?', 'http://a/b?q#f'], ['#', 'http://a/b?q#f'], ['', 'http://a/b?q#f'],
  ['x', 'sc://h/a/b'], ['/x', 'sc://h/a/b'], ['//x/y', 'sc://h/a'], ['..', 'sc://h/a/b'], ['x', 'sc:/a/b'],
  ['x', 'sc:/'], ['//', 'http://a/b'], ['//h', 'sc://a/b'], ['x', 'http://a'], ['x:y', 'http://a/b'],
  ['a:b', 'sc://h/'], ['ws:x', 'ws://a/b'], ['wss:/x', 'ws://a/b'], ['x'], [''], ['//host/x'], ['/x'],
  ['?q', 'http://a/b'], ['\u00e9', 'http://a/b'], ['x y', 'http://a/b/c'], ['%2e%2e/x', 'http://a/b/c/d'],
  ['.%2E/x', 'http://a/b/c/d'], ['sc:x', 'sc:/a'], ['https://other/x', 'http://a/b'], ['ftp:x', 'http://a/b'],
  ['http://h/a\u0000b'], ['http://h/?a\u0000b'], ['http://h/#a\u0000b'], ['sc://h/ /'], ['sc://h/a b'],
];

const formCases = [
  'a=1&b=2', 'a=1&a=2&b=3', '&&a=1&&', 'a', 'a=', '=b', '=', 'a==b', 'a=b=c', '+=+', 'a+b=c+d',
  'a%20b=c%2Bd', '%zz=%2', '%e9=%C3%A9', '%ff=%c3', '%F0%9F%98%80=x', 'q=a%26b&r=a%3Db', 'x=~!\'()*-._',
  '\u00e9=\u20ac', 'z=1&y=2&x=3', 'b=2&a=1&b=1&a=2', '\ufffd=1&\ud83d\ude00=2&\uffff=3&a=4', 'a=1#f',
  'a=%00', 'a\u0000b=c', ' a = b ', 'a=1&A=2', 'k=v&k', '', 'name=J%C3%BCrgen+M%C3%BCller&city=K%C3%B6ln',
  'json=%7B%22a%22%3A1%7D', 'path=%2Fa%2Fb', 'sp=a%20b+c',
];

function urlEntry([input, base]) {
  const entry = { input };
  if (base !== undefined) entry.base = base;
  let u;
  try {
    u = base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    entry.failure = true;
    return entry;
  }
  for (const key of ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
                     'pathname', 'search', 'hash'])
    entry[key] = u[key];
  return entry;
}

function formEntry(input) {
  const p = new URLSearchParams(input);
  const entries = [...p.entries()];
  const serialized = p.toString();
  p.sort();
  return { input, entries, serialized, sorted: p.toString() };
}

const table = { url: urlCases.map(urlEntry), form: formCases.map(formEntry) };
process.stdout.write(JSON.stringify(table, null, 1) + '\n');
