"""Validates a JSON document against a JSON Schema file, resolving "$ref"s
relative to the schema's own directory. Exit 0 when valid; else prints why."""
import json
import pathlib
import sys

import jsonschema


def main():
    schema_path = pathlib.Path(sys.argv[1]).resolve()
    document = json.loads(pathlib.Path(sys.argv[2]).read_text())
    schema = json.loads(schema_path.read_text())
    resolver = jsonschema.RefResolver(base_uri=schema_path.as_uri(), referrer=schema)
    validator_class = jsonschema.validators.validator_for(schema)
    validator = validator_class(schema, resolver=resolver, format_checker=jsonschema.FormatChecker())
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
    for error in errors:
        print("%s: %s" % ("/".join(str(p) for p in error.path), error.message))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
