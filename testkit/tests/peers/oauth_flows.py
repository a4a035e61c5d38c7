# Drives the practice OAuth routes with requests-oauthlib: authorization code with PKCE S256,
# client credentials, password and refresh grants, then the protected resource. Prints one line
# per check; the test compares the whole output.
# Usage: oauth_flows.py BASE_URL CLIENT_ID CLIENT_SECRET USER PASSWORD
import base64, hashlib, os, sys, urllib.parse
import requests
from oauthlib.oauth2 import BackendApplicationClient, LegacyApplicationClient
from requests_oauthlib import OAuth2Session

os.environ["OAUTHLIB_INSECURE_TRANSPORT"] = "1"  # plain http on loopback
os.environ["OAUTHLIB_RELAX_TOKEN_SCOPE"] = "1"
base, client_id, secret, user, password = sys.argv[1:6]
token_url = base + "/oauth/token"

def protected(token):
    return requests.get(base + "/oauth/protected", headers={"Authorization": "Bearer " + token}).status_code

# Authorization code with PKCE S256.
verifier = base64.urlsafe_b64encode(os.urandom(40)).rstrip(b"=").decode()
challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
session = OAuth2Session(client_id, redirect_uri="http://127.0.0.1/callback", scope=["read"])
auth_url, state = session.authorization_url(base + "/oauth/authorize", code_challenge=challenge,
                                            code_challenge_method="S256")
answer = requests.get(auth_url, allow_redirects=False)
location = answer.headers["Location"]
print("authorize", answer.status_code, location.startswith("http://127.0.0.1/callback?code=code-"),
      urllib.parse.parse_qs(urllib.parse.urlsplit(location).query)["state"][0] == state)
token = session.fetch_token(token_url, authorization_response=location, code_verifier=verifier,
                            include_client_id=True)
print("code", token["token_type"], token["access_token"].startswith("access-"), token["scope"], protected(token["access_token"]))
# The same code again: spent.
again = requests.post(token_url, data={"grant_type": "authorization_code", "client_id": client_id,
                                       "code": urllib.parse.parse_qs(urllib.parse.urlsplit(location).query)["code"][0],
                                       "redirect_uri": "http://127.0.0.1/callback", "code_verifier": verifier})
print("spent", again.status_code, again.json())
# A wrong verifier (the plain method: challenge equal to the verifier).
session2 = OAuth2Session(client_id, redirect_uri="http://127.0.0.1/cb")
url2, _ = session2.authorization_url(base + "/oauth/authorize", code_challenge=verifier, code_challenge_method="plain")
loc2 = requests.get(url2, allow_redirects=False).headers["Location"]
code2 = urllib.parse.parse_qs(urllib.parse.urlsplit(loc2).query)["code"][0]
plain = requests.post(token_url, data={"grant_type": "authorization_code", "client_id": client_id, "code": code2,
                                       "redirect_uri": "http://127.0.0.1/cb", "code_verifier": verifier})
print("plain", plain.status_code, plain.json())

# Client credentials, with the client in a Basic header.
backend = OAuth2Session(client=BackendApplicationClient(client_id=client_id))
cc = backend.fetch_token(token_url, client_id=client_id, client_secret=secret)
print("client_credentials", cc["expires_in"], cc.get("scope", "no scope"), "refresh_token" in cc, protected(cc["access_token"]))
wrong = requests.post(token_url, data={"grant_type": "client_credentials"}, auth=(client_id, "nope"))
print("wrong secret", wrong.status_code, wrong.json())

# Password grant.
legacy = OAuth2Session(client=LegacyApplicationClient(client_id=client_id))
pw = legacy.fetch_token(token_url, username=user, password=password, client_id=client_id, include_client_id=True)
print("password", protected(pw["access_token"]))

# Refresh: a new pair; the old access token stays good, a refresh token is no access token.
refreshed = legacy.refresh_token(token_url, refresh_token=pw["refresh_token"], client_id=client_id,
                                 include_client_id=True)
print("refresh", refreshed["access_token"] != pw["access_token"], protected(pw["access_token"]),
      protected(refreshed["access_token"]), protected(pw["refresh_token"]))
print("never minted", protected("access-999999"))
