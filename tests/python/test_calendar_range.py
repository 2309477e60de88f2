"""Calendar arithmetic over the whole range of years: durations between dates
and date-times at the ends of the calendar and beyond it (wide dates), and
dates moved by durations, checked against a proleptic Gregorian calendar
written here with Python's integers."""
import datetime as pydt
import json

import pytest

DAY_NS = 86_400 * 10**9
MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]


# ---- the reference calendar ----

def is_leap(y):
    return y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)


def month_length(y, m):
    return 29 if m == 2 and is_leap(y) else MONTH_DAYS[m - 1]


def ceil_div(a, b):
    return -((-a) // b)


def day_number(y, m, d):
    """Days from 0000-01-01: whole years (leap years counted among the years
    before y, year 0 being one), whole months of the year, then the day."""
    leap_years_before = ceil_div(y, 4) - ceil_div(y, 100) + ceil_div(y, 400)
    months_before = sum(MONTH_DAYS[: m - 1]) + (1 if m > 2 and is_leap(y) else 0)
    return 365 * y + leap_years_before + months_before + d - 1


def test_reference_calendar_agrees_with_python_dates():
    for y, m, d in [(1, 1, 1), (1600, 2, 29), (1970, 1, 1), (2000, 3, 1), (2024, 12, 31), (9999, 12, 31)]:
        assert day_number(y, m, d) - day_number(1, 1, 1) == pydt.date(y, m, d).toordinal() - 1
    assert day_number(0, 1, 1) == 0 and day_number(-1, 12, 31) == -1 and day_number(1, 1, 1) == 366


def parse_instant(text):
    """(year, month, day, nanoseconds of day, offset seconds) of an ISO text
    with a signed year, an optional time and an optional numeric offset."""
    sign = -1 if text[0] == "-" else 1
    body = text.lstrip("+-")
    date, _, rest = body.partition("T")
    y, m, d = (int(x) for x in date.split("-"))
    ns, offset = 0, 0
    if rest:
        for mark in "+-":
            if mark in rest:
                rest, _, off = rest.partition(mark)
                oh, om = (int(x) for x in off.split(":"))
                offset = (1 if mark == "+" else -1) * (oh * 3600 + om * 60)
        if rest.endswith("Z"):
            rest = rest[:-1]
        parts = rest.split(":")
        secs = float(parts[2]) if len(parts) > 2 else 0
        whole = int(secs)
        frac = round((secs - whole) * 10**9)
        ns = ((int(parts[0]) * 60 + int(parts[1])) * 60 + whole) * 10**9 + frac
    return sign * y, m, d, ns, offset


def civil(days):
    """The (year, month, day) of a day number, any year."""
    y = days // 366
    while day_number(y + 1, 1, 1) <= days:
        y += 1
    while day_number(y, 1, 1) > days:
        y -= 1
    m = 1
    while m < 12 and day_number(y, m + 1, 1) <= days:
        m += 1
    return y, m, days - day_number(y, m, 1) + 1


def between(a, b):
    """(months, days, seconds, nanoseconds) from a to b, each (y, m, d, ns)."""
    sign = 1
    if (day_number(*b[:3]), b[3]) < (day_number(*a[:3]), a[3]):
        a, b, sign = b, a, -1
    (sy, sm, sd, st), (ey, em, ed, et) = a, b
    months = (ey * 12 + em) - (sy * 12 + sm)
    if ed < min(sd, month_length(ey, em)):
        months -= 1

    def anchor(n):
        y, mi = divmod(sy * 12 + sm - 1 + n, 12)
        return day_number(y, mi + 1, min(sd, month_length(y, mi + 1)))

    days = day_number(ey, em, ed) - anchor(months)
    if et < st:
        if days == 0:
            months -= 1
            days = day_number(ey, em, ed) - anchor(months)
        days -= 1
        et += DAY_NS
    diff = et - st
    return sign * months, sign * days, sign * (diff // 10**9), sign * (diff % 10**9)


# ---- through the query ----

def value(db, expr):
    return json.loads(db.query(f"RETURN {expr} AS v"))["records"][0]["values"][0]


def parts(duration):
    seconds = duration["seconds"]
    nanos = duration["nanosecondsOfSecond"]
    return duration["months"], duration["days"], seconds * 10**9 + nanos


def expected_parts(months, days, seconds, nanos):
    return months, days, seconds * 10**9 + nanos


DATE_PAIRS = [
    ("-999999999-01-01", "+999999999-12-31"),
    ("-262143-01-01", "262142-12-31"),
    ("262142-12-31", "+262143-01-01"),
    ("-262144-12-31", "-262143-01-01"),
    ("-999999999-02-28", "+999999999-01-31"),
    ("+999999996-02-29", "+999999999-02-28"),
    ("+999999999-01-31", "+999999999-03-01"),
    ("-1000000000-03-31", "-0001-12-01"),
    ("2024-01-31", "+5000000000-02-29"),
    ("+262142-12-31", "+262143-12-31"),
]


@pytest.mark.parametrize("first, second", DATE_PAIRS + [(b, a) for a, b in DATE_PAIRS])
def test_durations_between_dates_of_any_year(db, first, second):
    a, b = parse_instant(first), parse_instant(second)
    months, days, _, _ = between(a[:4], b[:4])
    span = day_number(*b[:3]) - day_number(*a[:3])
    args = f"date('{first}'), date('{second}')"
    assert parts(value(db, f"duration.between({args})")) == (months, days, 0)
    assert parts(value(db, f"duration.inMonths({args})")) == (months, 0, 0)
    assert parts(value(db, f"duration.inDays({args})")) == (0, span, 0)
    assert parts(value(db, f"duration.inSeconds({args})")) == (0, 0, span * DAY_NS)


def test_the_widest_span_reads_as_the_calendar_says(db):
    text = value(db, "duration.between(date('-999999999-01-01'), date('+999999999-12-31'))")["__str__"]
    assert text == "P1999999998Y11M30D"


DATETIME_PAIRS = [
    # local date-times at the calendar's ends and beyond it
    ("localdatetime", "-262143-01-01T00:00", "262142-12-31T23:59:59.999999999"),
    ("localdatetime", "262142-12-31T23:00", "-262143-01-01T01:00"),
    ("localdatetime", "-999999999-01-01T00:00:01", "+999999999-12-31T23:59:59"),
    ("localdatetime", "+999999999-12-31T10:00", "+999999999-12-31T09:00"),
    ("localdatetime", "-262143-01-31T10:00", "262142-02-28T09:00"),
    # date-times with offsets at the calendar's ends
    ("datetime", "-262143-01-01T00:00-05:00", "+262142-12-31T23:00+05:00"),
    ("datetime", "+262142-12-31T12:00-05:00", "-262143-01-01T12:00+05:00"),
    ("datetime", "2000-01-01T00:00+14:00", "+262142-12-31T23:00Z"),
    ("datetime", "+262142-12-31T23:00Z", "2000-01-01T00:00+14:00"),
    ("datetime", "2000-01-01T00:00-14:00", "-262143-01-01T00:00Z"),
    ("datetime", "1000-01-01T00:00+01:00", "2000-01-01T00:00Z"),
]


@pytest.mark.parametrize("kind, first, second", DATETIME_PAIRS)
def test_durations_between_date_times_at_the_ends(db, kind, first, second):
    ay, am, ad, at, ao = parse_instant(first)
    by, bm, bd, bt, bo = parse_instant(second)
    # the second moved into the first's offset
    moved = day_number(by, bm, bd) * DAY_NS + bt + (ao - bo) * 10**9
    b = (*civil(moved // DAY_NS), moved % DAY_NS)
    a = (ay, am, ad, at)
    span = moved - (day_number(ay, am, ad) * DAY_NS + at)
    args = f"{kind}('{first}'), {kind}('{second}')"
    assert parts(value(db, f"duration.between({args})")) == expected_parts(*between(a, b))
    assert parts(value(db, f"duration.inMonths({args})")) == (between(a, b)[0], 0, 0)
    whole_days = abs(span) // DAY_NS * (1 if span >= 0 else -1)
    assert parts(value(db, f"duration.inDays({args})")) == (0, whole_days, 0)
    assert parts(value(db, f"duration.inSeconds({args})")) == (0, 0, span)


def error(db, expr):
    with pytest.raises(RuntimeError) as e:
        value(db, expr)
    return str(e.value)


@pytest.mark.parametrize("expr, expected", [
    # wide operands whose results lie within the calendar
    ("date('+999999999-12-31') - duration({years: 999999999})", "0000-12-31"),
    ("date('-999999999-01-31') + duration({years: 999999999, months: 1})", "0000-02-29"),
    ("date('+262143-01-01') - duration('P1D')", "+262142-12-31"),
    ("localdatetime('+262143-01-01T00:00') - duration('PT1S')", "+262142-12-31T23:59:59"),
    ("localdatetime('-262144-12-31T23:59:59') + duration('PT1S')", "-262143-01-01T00:00"),
    # a step beyond the calendar that the rest of the duration brings back
    ("date('+262142-12-31') + duration({years: 1, days: -366})", "+262142-12-30"),
    ("datetime('+262142-12-31T23:59:59Z') - duration('PT1S')", "+262142-12-31T23:59:58Z"),
    ("datetime('-262143-01-01T00:00:01Z') - duration('PT1S')", "-262143-01-01T00:00Z"),
])
def test_dates_moved_by_durations_at_the_ends(db, expr, expected):
    assert value(db, expr)["__str__"] == expected


@pytest.mark.parametrize("expr", [
    "date('+300000-01-01') + duration('P1D')",
    "localdatetime('+999999999-12-31T00:00') + duration('PT1S')",
    "datetime('+262142-12-31T23:59:59Z') + duration('PT1S')",
    "date('-262143-01-01') - duration('P1D')",
    "date('2024-01-01') + duration({months: 9223372036854775807})",
])
def test_moves_out_of_the_calendar_are_range_errors(db, expr):
    assert "date out of range: the result lies outside the years -262143 to 262142" in error(db, expr)


@pytest.mark.parametrize("first, second", [
    ("+300000-01-01", "2000-01-01"), ("-999999999-01-01", "+999999999-12-31"), ("262142-12-31", "-262143-01-01"),
])
def test_date_differences_of_any_year(db, first, second):
    expected = day_number(*parse_instant(first)[:3]) - day_number(*parse_instant(second)[:3])
    assert parts(value(db, f"date('{first}') - date('{second}')")) == (0, expected, 0)
    assert parts(value(db, f"localdatetime('{first}T12:00') - localdatetime('{second}T00:00')")) == (0, expected, 0)
