"""Comparing answers whose grouped rows may show either member of a group."""


def by_row_key(value):
    """A value as a group tells it apart: integral floats as integers (1.0 as
    1, -0.0 as 0), inside lists and maps too."""
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, list):
        return [by_row_key(v) for v in value]
    if isinstance(value, dict):
        return {k: by_row_key(v) for k, v in value.items()}
    return value
