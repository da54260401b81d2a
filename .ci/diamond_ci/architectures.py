"""The architectures of packaging/architectures.json that match conditions:
each condition FIELD, FIELD=VALUE or FIELD!=VALUE; a bare FIELD holds
where the field is true or not empty."""

import json
import os

from .process import TOP


def holds(entry, condition):
    if "!=" in condition:
        field, value = condition.split("!=", 1)
        return str(entry[field]) != value
    if "=" in condition:
        field, value = condition.split("=", 1)
        return str(entry[field]) == value
    return bool(entry[condition])


def matching(conditions, shown="debian"):
    """The shown field of each architecture that meets every condition."""
    table = os.path.join(TOP, "packaging", "architectures.json")
    for entry in json.load(open(table))["architectures"]:
        if all(holds(entry, condition) for condition in conditions):
            value = entry[shown]
            yield " ".join(value) if isinstance(value, list) else value
