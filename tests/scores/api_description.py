"""Each answer the table's tests get, checked against the API's description in the
repository (docs/openapi.yaml, OpenAPI 3.1): the status must be one the path's operation
describes (or one the HTTP layer gives any path: a malformed or oversized request, an unknown
page, a method not taken, a busy or failing server, each with an Error), its type one the
description gives for that status, and a JSON body must match its schema."""

import json
import os
import re

import jsonschema
import yaml

DESCRIPTION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "openapi.yaml")
# What the HTTP layer may answer on any path, always with an Error.
ANY_PATH = {400, 404, 405, 413, 414, 431, 500, 503}


class ApiDescription:
    def __init__(self, path=DESCRIPTION):
        with open(path, encoding="utf-8") as f:
            self.doc = yaml.safe_load(f)
        self.resolver = jsonschema.RefResolver.from_schema(self.doc)
        self.routes = []
        for template, item in self.doc["paths"].items():
            pattern = "^" + re.sub(r"\\{[^}]+\\}", "[^/]+", re.escape(template).replace(r"\{", "{").replace(r"\}", "}"))
            if template == "/play/":
                pattern += ".*"
            self.routes.append((re.compile(pattern + "$"), item))

    def resolve(self, node):
        while isinstance(node, dict) and "$ref" in node:
            _, node = self.resolver.resolve(node["$ref"])
        return node

    def validate(self, schema, value, where):
        validator = jsonschema.Draft202012Validator(schema, resolver=self.resolver)
        errors = sorted(validator.iter_errors(value), key=lambda e: list(e.path))
        if errors:
            raise AssertionError("%s: the answer does not match docs/openapi.yaml: %s at %s\n%s" % (
                where, errors[0].message, "/".join(str(p) for p in errors[0].path), json.dumps(value)[:2000]))

    def check(self, method, target, status, headers, body):
        """Raises AssertionError when the answer is not as described."""
        route = target.split("?", 1)[0]
        where = "%s %s -> %d" % (method, target[:200], status)
        kind = next((v for k, v in headers.items() if k.lower() == "content-type"), "").split(";")[0].strip()
        operation = None
        for pattern, item in self.routes:
            if pattern.match(route):
                operation = item.get("head" if method == "HEAD" and "head" in item else
                                     "get" if method == "HEAD" else method.lower())
                break
        response = self.resolve(operation["responses"].get(str(status))) if operation else None
        if response is None:
            if status not in ANY_PATH and operation is not None:
                raise AssertionError("%s: docs/openapi.yaml describes no such answer" % where)
            if status not in ANY_PATH and status >= 200 and status < 400:
                return  # a path outside the API (a redirect): nothing described
            schema = {"$ref": "#/components/schemas/Error"}
            if kind == "application/json" and body and method != "HEAD":
                self.validate(schema, json.loads(body), where)
            return
        content = response.get("content")
        if not content:
            return
        if kind not in content:
            raise AssertionError("%s: type %r, where docs/openapi.yaml gives %s" % (where, kind, sorted(content)))
        schema = content[kind].get("schema")
        if kind == "application/json" and schema is not None and method != "HEAD":
            self.validate(schema, json.loads(body), where)


_description = None


def check_answer(method, target, status, headers, body):
    global _description
    if _description is None:
        _description = ApiDescription()
    _description.check(method, target, status, headers, body)
