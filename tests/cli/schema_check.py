"""Validates JSON files against a JSON Schema (draft 2020-12) with Debian's
python3-jsonschema: `schema_check.py SCHEMA FILE...` prints one line a file,
"FILE: valid" or "FILE: invalid: MESSAGE", and exits 1 when the schema is
no valid schema."""
import json
import sys

import jsonschema

with open(sys.argv[1]) as f:
    schema = json.load(f)
try:
    jsonschema.Draft202012Validator.check_schema(schema)
except jsonschema.SchemaError as e:
    print("schema: invalid: " + e.message)
    sys.exit(1)
validator = jsonschema.Draft202012Validator(schema)
for name in sys.argv[2:]:
    with open(name) as f:
        errors = sorted(validator.iter_errors(json.load(f)), key=lambda e: list(e.path))
    print(name + (": valid" if not errors else ": invalid: " + errors[0].message))
