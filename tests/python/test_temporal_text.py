"""toString() of a temporal constructor call, `toString(datetime(s))`, is made
from the parsed text without the value's map: it must give exactly what
taking the text of the built value gives, errors and nulls included.

A seeded generator of dates, times, date-times and durations (offsets, zone
names, fractions, week and ordinal forms, wide years, bad texts) runs through
both: the direct call, and the same call behind `head([...])`, which builds
the value first."""
import json
import random

import pytest

CONSTRUCTORS = ["date", "time", "localtime", "datetime", "localdatetime", "duration"]


def date_text(rng):
    y = rng.choice([rng.randint(1900, 2100), rng.randint(0, 9999), rng.randint(-300, -1),
                    rng.randint(10000, 300000), 2020, 2021, 2024, 262142, -262143])
    ys = f"{y:04d}" if 0 <= y <= 9999 else f"{y:+05d}"
    m, d = rng.randint(0, 13), rng.randint(0, 32)
    week, wd, ordinal = rng.randint(0, 54), rng.randint(0, 8), rng.randint(0, 367)
    return rng.choice([
        f"{ys}-{m:02d}-{d:02d}", f"{ys}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}",
        f"{ys}{m:02d}{d:02d}", f"{ys}-{ordinal:03d}", f"{ys}{ordinal:03d}", f"{ys}-W{week:02d}-{wd}",
        f"{ys}W{week:02d}{wd}", f"{ys}-W{week:02d}", f"{ys}W{week:02d}", f"{ys}w{week:02d}",
        f"{ys}-{m:02d}", f"{ys}{m:02d}", ys, f"{y}-{m}-{d}", f" {ys}-{m:02d}-{d:02d} ",
        f"{ys}-W{week:03d}",
    ])


def time_text(rng):
    h = rng.choice([rng.randint(0, 23), 24, 25])
    mi, s = rng.choice([rng.randint(0, 59), 60]), rng.choice([rng.randint(0, 59), 60, 0])
    frac = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 12)))
    return rng.choice([
        f"{h:02d}:{mi:02d}", f"{h:02d}:{mi:02d}:{s:02d}", f"{h:02d}:{mi:02d}:{s:02d}.{frac}",
        f"{h:02d}{mi:02d}{s:02d}", f"{h:02d}{mi:02d}{s:02d}.{frac}", f"{h:02d}{mi:02d}", f"{h:02d}",
        f"+{h % 10}", f"{h}:{mi}", f"{h:02d}:{mi:02d}:{s:02d}.",
    ])


def zone_text(rng):
    oh, om = rng.choice([rng.randint(0, 14), 18, 19, 0]), rng.choice([0, 30, 45, rng.randint(0, 60)])
    sign = rng.choice("+-")
    name = rng.choice(["Europe/Paris", "America/New_York", "US/Pacific", "Asia/Calcutta", "Etc/GMT-14",
                       "UTC", "Bad/Zone", "europe/paris", "localtime", ""])
    return rng.choice([
        "", "", "Z", f"{sign}{oh:02d}:{om:02d}", f"{sign}{oh:02d}{om:02d}", f"{sign}{oh:02d}",
        f"{sign}{oh}:{om:02d}", f"[{name}]", f"{sign}{oh:02d}:{om:02d}[{name}]", f"Z[{name}]",
        f"{sign}{oh:02d}:{om:02d}[{name}", "+00:00",
    ])


def plain_datetime_text(rng):
    """The common shape, mostly valid: 2024-02-29T10:30:05.5+01:00."""
    frac = rng.choice(["", "", f".{rng.randint(0, 999999999)}"])
    return (f"{rng.randint(1900, 2100):04d}-{rng.randint(1, 12):02d}-{rng.randint(1, 31):02d}"
            f"T{rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}:{rng.randint(0, 60):02d}{frac}{zone_text(rng)}")


def datetime_text(rng):
    if rng.random() < 0.5:
        return plain_datetime_text(rng)
    sep = rng.choice(["T"] * 8 + ["t", " ", ""])
    return f"{date_text(rng)}{sep}{time_text(rng) if rng.random() < 0.9 else ''}{zone_text(rng)}"


def duration_text(rng):
    n = lambda: rng.choice([str(rng.randint(0, 40)), str(-rng.randint(1, 40)), f"{rng.randint(0, 9)}.{rng.randint(0, 99)}"])
    date_part = "".join(f"{n()}{u}" for u in "YMWD" if rng.random() < 0.5)
    time_part = "".join(f"{n()}{u}" for u in "HMS" if rng.random() < 0.5)
    return rng.choice([
        f"P{date_part}T{time_part}" if time_part else f"P{date_part}",
        f"P{date_part}", f"PT{time_part}",
        f"P{rng.randint(0, 99):04d}-{rng.randint(0, 13):02d}-{rng.randint(0, 40):02d}T"
        f"{rng.randint(0, 30):02d}:{rng.randint(0, 70):02d}:{rng.randint(0, 70):02d}.{rng.randint(0, 999)}",
        "P", "PT", "PT0S", "X1D", " P1D ", "P1Q", "PT1.5S", "PT-0.000000001S", "P9223372036854775807M",
    ])


def garbage(rng):
    return rng.choice(["", " ", "T", "Z", "2024-02-29T10:30+19:00", "2024-02-30", "12345-01-01T10:30",
                       "2024-03-31T02:30[Europe/Paris]", "2024-10-27T02:30[Europe/Paris]",
                       "-262143-01-01T00:30+01:00", "262142-12-31T23:30-01:00", "2024-02-29T10:30:00.5Z",
                       "é2024-01-01", "2024-01-01T10:30\u00a0", "\u00a02024-01-01", "10:30\u2003"])


def zoned_time_text(rng):
    return time_text(rng) + zone_text(rng)


OWN_KIND = {"date": date_text, "time": zoned_time_text, "localtime": zoned_time_text,
            "datetime": datetime_text, "localdatetime": datetime_text, "duration": duration_text}


def texts(name, seed, n):
    """Mostly texts of the constructor's own kind, some of every other kind."""
    rng = random.Random(seed)
    others = [date_text, zoned_time_text, datetime_text, duration_text, garbage]
    return [(OWN_KIND[name] if rng.random() < 0.7 else rng.choice(others))(rng) for _ in range(n)]


def outcome(db, query, params):
    try:
        return ("ok", json.loads(db.query(query, json.dumps(params)))["records"][0]["values"][0])
    except RuntimeError as e:
        return ("error", str(e))


@pytest.mark.parametrize("name", CONSTRUCTORS)
def test_text_of_a_constructed_value_matches_the_built_value(db, name):
    cases = texts(name, 20241217 + CONSTRUCTORS.index(name), 4000)
    direct = f"UNWIND $t AS s RETURN toString({name}(s))"
    built = f"UNWIND $t AS s RETURN toString(head([{name}(s)]))"
    # One text a query: a refused text ends its query with the error.
    results = [(s, outcome(db, direct, {"t": [s]}), outcome(db, built, {"t": [s]})) for s in cases]
    assert [r for r in results if r[1] != r[2]][:10] == []
    accepted = sum(1 for r in results if r[2][0] == "ok")
    assert 0.15 * len(cases) < accepted < 0.95 * len(cases)  # both accepted and refused texts were tried


@pytest.mark.parametrize("arg", [None, 42, 1.5, True, [], {"year": 2024, "month": 2, "day": 29},
                                 {"hour": 10, "minute": 30, "timezone": "+01:00"}, {"days": 3}, {}])
@pytest.mark.parametrize("name", ["Date", "TIME", "localtime", "dateTime", "LocalDateTime", "Duration"])
def test_other_arguments_and_spellings_match_the_built_value(db, name, arg):
    direct = f"UNWIND $t AS s RETURN toString({name}(s))"
    built = f"UNWIND $t AS s RETURN toString(head([{name}(s)]))"
    assert outcome(db, direct, {"t": [arg]}) == outcome(db, built, {"t": [arg]})


def test_a_constant_call_and_a_call_in_an_expression_keep_their_texts(db):
    rows = json.loads(db.query(
        "UNWIND ['2024-02-29T10:30+01:00', null] AS s "
        "RETURN toString(datetime(s)) AS a, toString(datetime('2024-02-29T10:30+01:00')) AS b, "
        "toString(datetime(s + '')) AS c, toString(duration('P1M3D')) AS d"))["records"]
    assert [r["values"] for r in rows] == [
        ["2024-02-29T10:30+01:00", "2024-02-29T10:30+01:00", "2024-02-29T10:30+01:00", "P1M3D"],
        [None, "2024-02-29T10:30+01:00", None, "P1M3D"],
    ]


RIGHT_OPERANDS = ["duration('P1M3D')", "duration('-P1M3DT36H')", "duration({months: -14, seconds: -1})",
                  "$d", "null", "1", "'x'", "[1]", "date('2024-01-31')", "time('10:30')",
                  "duration({months: 9223372036854775807})", "duration({days: 200000000})", "{a: 1}", "0.0 / 0.0"]


@pytest.mark.parametrize("op", ["+", "-"])
@pytest.mark.parametrize("right", RIGHT_OPERANDS)
def test_a_date_call_moved_by_an_operand_matches_the_built_date(db, op, right):
    rng = random.Random(f"{op}{right}")
    cases = texts("date", 7, 300) + [None, 42, {"year": 2024}, "2024-01-31", "0000-03-01", "262142-12-31",
                                     "-262143-01-01", "12345-01-01", rng.choice(["2024-02-29", "2023-02-28"])]
    params = {"d": {"__type__": "Duration", "months": 1, "days": -3, "seconds": 0, "nanosecondsOfSecond": 0}}
    direct = f"UNWIND $t AS s RETURN date(s) {op} {right}"
    built = f"UNWIND $t AS s RETURN head([date(s)]) {op} {right}"
    mismatches = [(s, a, b) for s in cases
                  if (a := outcome(db, direct, {"t": [s], **params})) != (b := outcome(db, built, {"t": [s], **params}))]
    assert mismatches[:10] == []
