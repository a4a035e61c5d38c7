# Answers a Digest challenge with qop=auth-int (which curl does not do), computed with hashlib.
# Usage: digest_auth_int.py URL USER PASSWORD BODY CAFILE-or-"-" [SENT-USER]: SENT-USER, when given,
# is the username the answer names, its hashes still computed with USER.
import hashlib, re, ssl, sys, urllib.parse, urllib.request, urllib.error

url, user, password, body, cafile = sys.argv[1:6]
sent_user = sys.argv[6] if len(sys.argv) > 6 else user
ctx = ssl.create_default_context(cafile=cafile) if cafile != "-" else None
try:
    urllib.request.urlopen(urllib.request.Request(url, data=body.encode(), method="POST"), context=ctx)
    print("no challenge")
    sys.exit(1)
except urllib.error.HTTPError as e:
    challenge = e.headers["WWW-Authenticate"]
params = dict(re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', challenge) and
              [(k, a or b) for k, a, b in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', challenge)])
algo = params["algorithm"]
h = (lambda s: hashlib.sha256(s).hexdigest()) if algo.upper().startswith("SHA-256") else (lambda s: hashlib.md5(s).hexdigest())
path = urllib.parse.urlsplit(url).path
cnonce, nc = "0a4f113b", "00000001"
ha1 = h(f"{user}:{params['realm']}:{password}".encode())
if algo.lower().endswith("-sess"):
    ha1 = h(f"{ha1}:{params['nonce']}:{cnonce}".encode())
ha2 = h(f"POST:{path}:{h(body.encode())}".encode())
response = h(f"{ha1}:{params['nonce']}:{nc}:{cnonce}:auth-int:{ha2}".encode())
auth = (f'Digest username="{sent_user}", realm="{params["realm"]}", nonce="{params["nonce"]}", uri="{path}", '
        f'algorithm={algo}, qop=auth-int, nc={nc}, cnonce="{cnonce}", response="{response}", opaque="{params["opaque"]}"')
req = urllib.request.Request(url, data=body.encode(), method="POST", headers={"Authorization": auth})
try:
    with urllib.request.urlopen(req, context=ctx) as r:
        print(r.status, r.read().decode())
except urllib.error.HTTPError as e:
    print(e.code)
