"""The order experiment: times bitcount's counting over the same strings in
several orders, and shows which branches pay for the difference."""

SCHEMA_VERSION = 2
UNAVAILABLE = "unavailable"
