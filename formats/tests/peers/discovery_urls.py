"""Prints the URL that googleapiclient builds (offline, with build_from_document) for each call
named on the command line as resource.path.method=param:value,..., one URL per line."""
import json
import sys

from googleapiclient.discovery import build_from_document

doc = json.load(open(sys.argv[1]))
service = build_from_document(doc, developerKey="k")
for call in sys.argv[2:]:
    name, _, args = call.partition("=")
    params = dict(a.split(":", 1) for a in args.split(",") if a)
    target = service
    parts = name.split(".")
    for part in parts[:-1]:
        target = getattr(target, part)()
    request = getattr(target, parts[-1])(**params)
    print(request.method, request.uri)
