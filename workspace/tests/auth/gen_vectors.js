// Generates vectors.json: signatures computed by independent reference implementations from the
// npm registry, which the C++ tests hold the signing schemes against. Run once, outside the
// repository, and commit only vectors.json:
//
//   mkdir /tmp/auth-vectors && cd /tmp/auth-vectors && npm init -y
//   npm install aws4@1.13.2 hawk@9.0.2 oauth-1.0a@2.2.6 jsonwebtoken@9.0.3 akamai-edgegrid@4.0.4
//   NODE_PATH=/tmp/auth-vectors/node_modules node /path/to/workspace/tests/auth/gen_vectors.js > /path/to/workspace/tests/auth/vectors.json
//
// Every input is fixed (time, nonce, keys), so the output is reproducible; the RSA key used for
// RS256/RS512 is the one in keys/rsa2048.pem beside this script.
'use strict';
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');
const aws4 = require('aws4');
const Hawk = require('hawk');
const OAuth = require('oauth-1.0a');
const jwt = require('jsonwebtoken');
const edgegridAuth = require(path.join(path.dirname(require.resolve('akamai-edgegrid')), 'src', 'auth'));

const out = { aws4: [], hawk: [], oauth1: [], jwt: [], edgegrid: [] };

// ---- AWS Signature V4 (aws4)
const creds = { accessKeyId: 'AKIDEXAMPLE', secretAccessKey: 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY' };
const amzDate = '20150830T123600Z';
const awsCases = [
  { name: 'get vanilla', host: 'example.amazonaws.com', path: '/', method: 'GET', service: 'service', region: 'us-east-1' },
  { name: 'get with query', host: 'example.amazonaws.com', path: '/path/to/res?b=2&a=1&a=0&q=a%20b', method: 'GET', service: 'execute-api', region: 'eu-west-1' },
  { name: 'post json body', host: 'api.example.com', path: '/items', method: 'POST', service: 'execute-api', region: 'us-west-2',
    body: '{"name":"pen"}', headers: { 'Content-Type': 'application/json', 'X-Custom': '  a   b ' } },
  { name: 'session token', host: 'example.amazonaws.com', path: '/x', method: 'GET', service: 'service', region: 'us-east-1', sessionToken: 'TOKEN/with+chars==' },
  { name: 's3 get', host: 'bucket.s3.amazonaws.com', path: '/my%20file.txt', method: 'GET', service: 's3', region: 'us-east-1' },
  { name: 's3 put body', host: 'bucket.s3.amazonaws.com', path: '/dir/obj', method: 'PUT', service: 's3', region: 'us-east-1', body: 'hello world' },
  { name: 'presign s3', host: 'bucket.s3.amazonaws.com', path: '/obj?X-Amz-Expires=3600', method: 'GET', service: 's3', region: 'us-east-1', signQuery: true },
  { name: 'presign service', host: 'example.amazonaws.com', path: '/a/b?X-Amz-Expires=3600&z=1', method: 'GET', service: 'execute-api', region: 'us-east-1', signQuery: true },
  { name: 'presign with token', host: 'example.amazonaws.com', path: '/?X-Amz-Expires=3600', method: 'GET', service: 'service', region: 'us-east-1', signQuery: true, sessionToken: 'SESSION' },
];
for (const c of awsCases) {
  const opts = { host: c.host, path: c.path, method: c.method, service: c.service, region: c.region,
                 headers: Object.assign({}, c.headers || {}), signQuery: !!c.signQuery };
  if (c.body !== undefined) opts.body = c.body;
  if (c.signQuery) opts.path += (opts.path.includes('?') ? '&' : '?') + 'X-Amz-Date=' + amzDate;
  else opts.headers['X-Amz-Date'] = amzDate;
  const cr = Object.assign({}, creds, c.sessionToken ? { sessionToken: c.sessionToken } : {});
  const signed = aws4.sign(opts, cr);
  const skip = new Set(['authorization', 'x-amz-date', 'x-amz-security-token', 'x-amz-content-sha256']);
  const requestHeaders = Object.entries(signed.headers)
    .filter(([k]) => !skip.has(k.toLowerCase()))
    .map(([k, v]) => [k, String(v)]);
  const entry = { name: c.name, method: c.method, service: c.service, region: c.region,
                  session_token: c.sessionToken || '', location: c.signQuery ? 'query' : 'header',
                  url: 'https://' + c.host + c.path, headers: requestHeaders, body: c.body || '' };
  if (c.signQuery) {
    entry.signed_url = 'https://' + c.host + signed.path;
  } else {
    entry.authorization = signed.headers.Authorization;
    entry.content_sha256 = signed.headers['X-Amz-Content-Sha256'] || '';
  }
  out.aws4.push(entry);
}

// ---- Hawk (hawk)
const hawkCases = [
  { name: 'get sha256', uri: 'http://example.com:8000/resource/1?b=1&a=2', method: 'GET',
    credentials: { id: 'dh37fgj492je', key: 'werxhqb98rpaxn39848xrunpaw3489ruxnpa98w4rxn', algorithm: 'sha256' },
    timestamp: 1353832234, nonce: 'j4h3g2', ext: 'some-app-ext-data' },
  { name: 'post payload sha256', uri: 'https://example.com/resource', method: 'POST',
    credentials: { id: '123456', key: '2983d45yun89q', algorithm: 'sha256' },
    timestamp: 1353809207, nonce: 'Ygvqdz', payload: 'Thank you for flying Hawk', contentType: 'Text/Plain; charset=utf-8' },
  { name: 'sha1 with app and dlg', uri: 'https://example.net/x', method: 'put',
    credentials: { id: 'id1', key: 'k1', algorithm: 'sha1' }, timestamp: 1, nonce: 'abcdef',
    app: 'my-app', dlg: 'my-dlg', ext: 'with "quote"' },
  { name: 'app without dlg', uri: 'http://[::1]/p', method: 'DELETE',
    credentials: { id: 'id2', key: 'k2', algorithm: 'sha256' }, timestamp: 1700000000, nonce: '000000', app: 'a' },
];
for (const c of hawkCases) {
  const opts = { credentials: c.credentials, timestamp: c.timestamp, nonce: c.nonce };
  for (const k of ['ext', 'app', 'dlg', 'payload', 'contentType']) if (c[k] !== undefined) opts[k] = c[k];
  const { header } = Hawk.client.header(c.uri, c.method, opts);
  out.hawk.push({ name: c.name, url: c.uri, method: c.method, id: c.credentials.id, key: c.credentials.key,
                  algorithm: c.credentials.algorithm, ts: c.timestamp, nonce: c.nonce, ext: c.ext || '',
                  app: c.app || '', dlg: c.dlg || '', payload: c.payload !== undefined ? c.payload : null,
                  content_type: c.contentType || '', header });
}

// ---- OAuth 1.0 (oauth-1.0a)
const hashes = {
  'HMAC-SHA1': (base, key) => crypto.createHmac('sha1', key).update(base).digest('base64'),
  'HMAC-SHA256': (base, key) => crypto.createHmac('sha256', key).update(base).digest('base64'),
  'HMAC-SHA512': (base, key) => crypto.createHmac('sha512', key).update(base).digest('base64'),
  'PLAINTEXT': (base, key) => key,
};
const oauthCases = [
  { name: 'hmac-sha1 get with query', method: 'HMAC-SHA1', url: 'https://api.example.com/1/statuses?count=5&include=a%20b',
    httpMethod: 'GET', consumer: { key: 'xvz1evFS4wEEPTGEFPHBog', secret: 'kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw' },
    token: { key: '370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb', secret: 'LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE' },
    nonce: 'kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg', timestamp: 1318622958 },
  { name: 'hmac-sha256 form body', method: 'HMAC-SHA256', url: 'http://example.com:8080/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b',
    httpMethod: 'POST', consumer: { key: '9djdj82h48djs9d2', secret: 'j49sk3j29djd' },
    token: { key: 'kkk9d7dh3k39sjv7', secret: 'dh893hdasih9' }, nonce: '7d8f3e4a', timestamp: 137131201,
    form: { c2: '', a3: '2 q' } },
  { name: 'hmac-sha512 realm no token', method: 'HMAC-SHA512', url: 'https://Example.COM/Path/?x=1',
    httpMethod: 'delete', consumer: { key: 'ck', secret: 'cs&x' }, nonce: 'n1', timestamp: 42, realm: 'Photos' },
  { name: 'plaintext', method: 'PLAINTEXT', url: 'https://example.com/p', httpMethod: 'GET',
    consumer: { key: 'ck', secret: 'a&b' }, nonce: 'n2', timestamp: 7 },
];
for (const c of oauthCases) {
  const oauth = OAuth({ consumer: c.consumer, signature_method: c.method, hash_function: hashes[c.method],
                        realm: c.realm, nonce_length: 8 });
  oauth.getNonce = () => c.nonce;
  oauth.getTimeStamp = () => c.timestamp;
  const request = { url: c.url, method: c.httpMethod.toUpperCase(), data: c.form || {} };
  const data = oauth.authorize(request, c.token);
  const header = oauth.toHeader(data).Authorization;
  let body = '';
  if (c.form) body = Object.entries(c.form).map(([k, v]) => encodeURIComponent(k) + '=' + encodeURIComponent(v)).join('&');
  out.oauth1.push({ name: c.name, signature_method: c.method, url: c.url, method: c.httpMethod,
                    consumer_key: c.consumer.key, consumer_secret: c.consumer.secret,
                    token: c.token ? c.token.key : '', token_secret: c.token ? c.token.secret : '',
                    realm: c.realm || '', nonce: c.nonce, timestamp: c.timestamp,
                    content_type: c.form ? 'application/x-www-form-urlencoded' : null, body,
                    signature: data.oauth_signature, authorization: header });
}

// ---- JWT (jsonwebtoken): deterministic algorithms only (HMAC, RSASSA-PKCS1-v1_5)
const rsaKey = fs.readFileSync(path.join(__dirname, 'keys', 'rsa2048.pem'), 'utf8');
const jwtCases = [
  { name: 'hs256', alg: 'HS256', secret: 'your-256-bit-secret', payload: { sub: '1234567890', name: 'John Doe', admin: true } },
  { name: 'hs384 with kid', alg: 'HS384', secret: 'another secret', payload: { a: [1, 2, { b: null }], 'u': '\u00e9\u2603' }, header: { kid: 'k1' } },
  { name: 'hs512 empty claims', alg: 'HS512', secret: 's', payload: {} },
  { name: 'rs256', alg: 'RS256', secret: rsaKey, payload: { iss: 'me', n: 1.5 } },
  { name: 'rs512 typ replaced', alg: 'RS512', secret: rsaKey, payload: { x: true }, header: { typ: 'at+jwt' } },
];
for (const c of jwtCases) {
  const token = jwt.sign(c.payload, c.secret, Object.assign({ algorithm: c.alg, noTimestamp: true }, c.header ? { header: c.header } : {}));
  out.jwt.push({ name: c.name, algorithm: c.alg, key: c.secret === rsaKey ? '@rsa2048' : c.secret,
                 payload: JSON.stringify(c.payload), header: c.header ? JSON.stringify(c.header) : '', token });
}

// ---- Akamai EdgeGrid (akamai-edgegrid)
const eg = { client_token: 'akab-client-token-xxx-xxxxxxxxxxxxxxxx', client_secret: 'SOMESECRET',
             access_token: 'akab-access-token-xxx-xxxxxxxxxxxxxxxx',
             host: 'https://akaa-baseurl-xxxxxxxxxxx-xxxxxxxxxxxxx.luna.akamaiapis.net/',
             timestamp: '20140321T19:34:21+0000', nonce: 'nonce-xx-xxxx-xxxx-xxxx-xxxxxxxxxxxx' };
const egCases = [
  { name: 'simple get', method: 'GET', path: '/' },
  { name: 'get with query', method: 'GET', path: '/testapi/v1/t1?p1=1&p2=2' },
  { name: 'post with body', method: 'POST', path: '/testapi/v1/t3', body: 'datadatadatadatadatadatadatadata' },
  { name: 'headers to sign', method: 'GET', path: '/testapi/v1/t4', headersToSign: { 'X-Test1': 'test-simple-header', 'X-Test2': ' \t  test   header 2  ' } },
];
for (const c of egCases) {
  const req = { method: c.method, path: c.path, body: c.body || '', headers: {}, headersToSign: c.headersToSign };
  const signed = edgegridAuth.generateAuth(req, eg.client_token, eg.client_secret, eg.access_token, eg.host,
                                           131072, eg.nonce, eg.timestamp);
  out.edgegrid.push({ name: c.name, method: c.method, url: signed.url, body: c.body || '',
                      headers: Object.entries(c.headersToSign || {}), client_token: eg.client_token,
                      client_secret: eg.client_secret, access_token: eg.access_token, timestamp: eg.timestamp,
                      nonce: eg.nonce, authorization: signed.headers.Authorization });
}

process.stdout.write(JSON.stringify(out, null, 2) + '\n');
