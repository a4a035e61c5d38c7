"""Prints, as one JSON object, the request that botocore's own serializer builds for an operation
of a service model that ships with botocore, given the operation's input as a JSON file:
{"method", "path", "query": [[k, v]...], "headers": {...}, "body": text}. Form bodies come as
"form": [[k, v]...], XML bodies as "xml": a canonical tree. With a fourth argument, an XML file,
"ours" holds that file's canonical tree. Offline: nothing is sent."""
import json
import sys
import urllib.parse
import xml.etree.ElementTree as ET

import botocore.loaders
import botocore.model
import botocore.serialize


def canonical(element):
    return {
        "tag": element.tag,
        "attrib": sorted(element.attrib.items()),
        "text": (element.text or "").strip(),
        "children": [canonical(c) for c in element],
    }


service, operation, params_file = sys.argv[1:4]
loader = botocore.loaders.Loader()
model = botocore.model.ServiceModel(loader.load_service_model(service, "service-2"), service)
op = model.operation_model(operation)
params = json.load(open(params_file))
request = botocore.serialize.create_serializer(model.metadata["protocol"], True).serialize_to_request(params, op)

out = {"method": request["method"], "path": request["url_path"].split("?")[0], "headers": dict(request["headers"])}
query = []
if "?" in request["url_path"]:
    query += urllib.parse.parse_qsl(request["url_path"].split("?", 1)[1], keep_blank_values=True)
for k, v in (request["query_string"] or {}).items():
    for item in v if isinstance(v, list) else [v]:
        query.append((k, item))
out["query"] = sorted(query)
body = request["body"]
if isinstance(body, dict):
    out["form"] = sorted((k, str(v)) for k, v in body.items())
else:
    text = body.decode() if isinstance(body, bytes) else body
    if text and text.lstrip().startswith("<"):
        out["xml"] = canonical(ET.fromstring(text))
    else:
        out["body"] = text
if len(sys.argv) > 4:
    out["ours"] = canonical(ET.fromstring(open(sys.argv[4]).read()))
print(json.dumps(out))
