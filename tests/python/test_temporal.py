"""Temporal values through `query`: construction, texts, zones, durations,
truncation, arithmetic, comparison, the statement clock and round trips."""
import json

import pytest


def run(db, text, params=None):
    out = db.query(text, json.dumps(params)) if params is not None else db.query(text)
    return json.loads(out)


def value(db, expr, params=None):
    return run(db, f"RETURN {expr} AS v", params)["records"][0]["values"][0]


def text(db, expr):
    v = value(db, expr)
    return v["__str__"] if isinstance(v, dict) else v


def error(db, expr):
    with pytest.raises(RuntimeError) as e:
        value(db, expr)
    return str(e.value)


def test_date_result_json_is_the_whole_map(db):
    assert value(db, "date('2024-02-29')") == {
        "__sort_key__": "2024-02-29", "__str__": "2024-02-29", "__type__": "Date",
        "day": 29, "dayOfQuarter": 60, "dayOfWeek": 4, "dayOfYear": 60, "epochDays": 19782,
        "month": 2, "ordinalDay": 60, "quarter": 1, "week": 9, "weekDay": 4, "weekYear": 2024,
        "year": 2024,
    }


@pytest.mark.parametrize("expr, key, expected", [
    ("date('2021-01-03')", "dayOfWeek", 7), ("date('2021-01-03')", "week", 53),
    ("date('2021-01-03')", "weekYear", 2020), ("date('2024-12-30')", "week", 1),
    ("date('2024-12-30')", "weekYear", 2025), ("date('2024-05-15')", "quarter", 2),
    ("date('2024-05-15')", "dayOfQuarter", 45), ("date('1969-12-31')", "epochDays", -1),
    ("time('12:34:56')", "timezone", "Z"), ("time('12:34:56')", "offsetSeconds", 0),
    ("time('00:30+01:00')", "__sort_key__", "00000084600000000000"),
    ("localtime('00:30')", "__sort_key__", "00000001800000000000"),
    ("datetime('2024-01-01T00:30+01:00')", "__sort_key__", "2023-12-31T23:30:00.000000000"),
    ("datetime('2024-01-01T00:30+01:00')", "epochSeconds", 1704065400),
    ("time('12:00:00.123456789')", "millisecond", 123), ("time('12:00:00.123456789')", "microsecond", 123456),
    ("duration({months: 14})", "years", 1), ("duration({months: 14})", "monthsOfYear", 2),
    ("duration({months: 14})", "quartersOfYear", 0), ("duration({months: 14})", "monthsOfQuarter", 2),
    ("duration({days: 10})", "weeks", 1), ("duration({days: 10})", "daysOfWeek", 3),
    ("duration({seconds: 1, nanoseconds: -1})", "seconds", 0),
    ("duration({seconds: 1, nanoseconds: -1})", "nanosecondsOfSecond", 999999999),
    ("duration({seconds: -1.5})", "seconds", -2),
    ("duration({seconds: -1.5})", "nanosecondsOfSecond", 500000000),
    ("date('12345-01-01')", "week", 1), ("date('12345-01-01')", "weekYear", 12345),
    ("date('2021-01-03T00:00')", "week", 1), ("date('2021-01-03T00:00')", "weekYear", 2021),
    ("datetime.fromepoch(-1, 500000000)", "epochMillis", -500),
    ("datetime.fromepoch(-1, 500000000)", "epochSeconds", 0),
])
def test_components(db, expr, key, expected):
    assert value(db, expr)[key] == expected


def test_local_values_carry_no_zone(db):
    v = value(db, "localdatetime('2024-02-29T10:30')")
    assert not {"timezone", "offset", "offsetMinutes", "offsetSeconds", "epochDays"} & set(v)


@pytest.mark.parametrize("expr, expected", [
    # dates and their texts
    ("date('2024-02-29')", "2024-02-29"), ("date(' 2024-02-29 ')", "2024-02-29"),
    ("date('+2024-02-29')", "2024-02-29"), ("date('2024-1-5')", "2024-01-05"),
    ("date('2024123')", "2024-05-02"), ("date('2024-W09-4')", "2024-02-29"), ("date('1-1-1')", "0001-01-01"),
    ("date('2024')", "2024-01-01"), ("date('-001')", "-0001-01-01"), ("date('202402')", "2024-02-01"),
    ("date('2024W09')", "2024-02-26"), ("date('2024w09')", "2024-02-26"), ("date('2024-02')", "2024-02-01"),
    ("date('2024-W09')", "2024-02-26"), ("date('2024W094')", "2024-02-29"), ("date('20240229')", "2024-02-29"),
    ("date('2024-060')", "2024-02-29"), ("date('2024060')", "2024-02-29"), ("date('2020W53')", "2020-12-28"),
    ("date('2024-W009')", "2024-02-26"), ("date('12345-W01')", "+12345-01-01"),
    ("date('12345-01-01')", "+12345-01-01"), ("date('0000-01-01')", "0000-01-01"),
    ("date({year: -1})", "-0001-01-01"), ("date({year: 12345 - 10000})", "2345-01-01"),
    # times
    ("time('10:30')", "10:30Z"), ("time('1030')", "10:30Z"), ("time('10:30:45.5')", "10:30:45.5Z"),
    ("time('103045.5')", "10:30:45.5Z"), ("time('07')", "07:00Z"), ("time('+7')", "07:00Z"),
    ("time('10:30:60')", "10:30:60Z"), ("time('10:30:00.1234567891')", "10:30:00.123456789Z"),
    ("time('10:30+01:00')", "10:30+01:00"), ("time('10:30+00:00')", "10:30Z"), ("time('10:30-0500')", "10:30-05:00"),
    ("time('10:30+05')", "10:30+05:00"), ("time('10:30+5:30')", "10:30+05:30"),
    ("time('10:30[Europe/Paris]')", "10:30Europe/Paris"), ("localtime('10:30+01:00')", "10:30"),
    ("time('12:34:56')", "12:34:56Z"), ("time('12:34')", "12:34Z"), ("time('12:30:05.000000001')", "12:30:05.000000001Z"),
    # date-times
    ("datetime('2024-02-29T10:30:00+01:00[Europe/Paris]')", "2024-02-29T10:30+01:00[Europe/Paris]"),
    ("datetime('2024-02-29T')", "2024-02-29T00:00Z"), ("datetime('2024-02-29')", "2024-02-29T00:00Z"),
    ("localdatetime('2024-02-29T10:30+01:00')", "2024-02-29T10:30"),
    ("localdatetime('12345-01-01T10:30')", "+12345-01-01T10:30:00"),
    ("localdatetime('12345-01-01T10:30:00.5')", "+12345-01-01T10:30:00.500000000"),
    ("datetime('2024-03-01T10:15:30+01:00[Europe/Paris]')", "2024-03-01T10:15:30+01:00[Europe/Paris]"),
    ("datetime.fromepoch(0, 0)", "1970-01-01T00:00Z"), ("datetime.fromepoch(-1, 500000000)", "1969-12-31T23:59:59.5Z"),
    ("datetime.fromepoch(59, 1500000000)", "1970-01-01T00:00:60.5Z"),
    ("datetime.fromepochmillis(-1)", "1969-12-31T23:59:59.999Z"),
    ("datetime.fromEpochMillis(1704067200000)", "2024-01-01T00:00Z"),
])
def test_texts(db, expr, expected):
    assert text(db, expr) == expected


@pytest.mark.parametrize("expr, message", [
    ("date('2024-02-30')", "cannot parse date: '2024-02-30'"), ("date(' 202413 ')", "cannot parse date: '202413'"),
    ("date('2021W53')", "cannot parse date: '2021W53'"), ("time('25')", "cannot parse time: '25'"),
    ("datetime('2024-02-29T10:30+19:00')", "cannot parse datetime: '2024-02-29T10:30+19:00'"),
    ("datetime('2024-02-29 10:30')", "cannot parse datetime: '2024-02-29 10:30'"),
    ("datetime('2024-02-29t10:30')", "cannot parse datetime: '2024-02-29t10:30'"),
    ("datetime('12345-01-01T10:30')", "cannot parse datetime: '12345-01-01T10:30'"),
    ("date('300100-02-29')", "cannot parse date: '300100-02-29'"),
    ("date('99999999999999999-01-01')", "cannot parse date: '99999999999999999-01-01'"),
    ("date(42)", "date() argument must be a string or map, got 42"),
    ("localdatetime([1])", "localdatetime() argument must be a string or map, got [1]"),
    ("date({})", "date() map must include at least 'year'"),
    ("date({year: 2024, month: 2, day: 30})", "invalid calendar date: 2024-2-30"),
    ("date({year: 2023, ordinalDay: 366})", "invalid ordinal date: 2023-366"),
    ("date({year: 2024, week: 9, dayOfWeek: 8})", "invalid dayOfWeek: 8"),
    ("date({year: 2021, week: 53})", "invalid ISO week date: 2021-W53-1"),
    ("date({year: 2024, quarter: 5})", "invalid quarter: 5"), ("date({date: 3})", "date() 'date' field must be a temporal value"),
    ("date({date: 'nope'})", "cannot parse date: 'nope'"),
    ("date({date: date('2024-05-15'), month: 2, day: 30})", "invalid date override: 2024-2-30"),
    ("date({year: 2024, quarter: 1, dayOfQuarter: 9223372036854775807})",
     "date out of range: the result lies outside the years -262143 to 262142"),
    ("time({hour: 24})", "InvalidArgumentValue: time component out of range: hour 24, minute 0, second 0, nanosecond 0"),
    ("time({hour: 23, minute: 60})", "InvalidArgumentValue: time component out of range: hour 23, minute 60, second 0, nanosecond 0"),
    ("time({millisecond: 1000})", "nanosecond 1000000000"),
    ("time({millisecond: 9223372036854775807})", "nanosecond 9223372036854775807000000"),
    ("datetime({date: '2024-03-01', time: '10:30', second: 60})", "InvalidArgumentValue: second component out of range: 60"),
    ("datetime({datetime: datetime('2024-02-29T10:00'), minute: 75})", "InvalidArgumentValue: minute component out of range: 75"),
])
def test_constructor_errors(db, expr, message):
    assert message in error(db, expr)


@pytest.mark.parametrize("expr, expected", [
    ("date({year: 2024, week: 9})", "2024-02-26"), ("date({year: 2024, quarter: 2, dayOfQuarter: 45})", "2024-05-15"),
    ("date({year: 2024, month: 3, day: 1, ordinalDay: 200, week: 5})", "2024-03-01"),
    ("date({year: 2024, day: 15})", "2024-01-15"), ("date({date: date('2024-05-15'), day: 1})", "2024-05-01"),
    ("date({date: date('2024-05-15'), week: 1})", "2024-01-03"), ("date({date: date('2024-05-15'), quarter: 3})", "2024-08-14"),
    ("date({date: date('2024-05-15'), quarter: 3, dayOfQuarter: 1})", "2024-07-01"),
    ("date({date: date('2024-05-15'), ordinalDay: 1})", "2024-01-01"), ("date({date: date('2024-05-15'), year: 2023})", "2023-05-15"),
    ("time({hour: 10, minute: 30, second: 5, millisecond: 123})", "10:30:05.123Z"),
    ("time({nanosecond: 123456789})", "00:00:00.123456789Z"), ("time({hour: 10, offset: '+01:00', timezone: '+02:00'})", "10:00+01:00"),
    ("time({time: time('10:00+01:00'), timezone: '+02:00'})", "11:00+02:00"),
    ("time({time: '23:30+00:00', timezone: '+01:00'})", "00:30+01:00"),
    ("time({time: '10:00+01:00', timezone: '+05:00'})", "14:00+05:00"), ("time({time: '10:00', timezone: '+05:00'})", "10:00+05:00"),
    ("time({time: '10:00+01:00', timezone: 'Europe/Paris'})", "09:00Europe/Paris"),
    ("time({time: '10:30', minute: 45})", "10:45Z"), ("time({time: '10:00', hour: 25})", "10:00Z"),
    ("localtime({time: '10:00+01:00', timezone: '+05:00'})", "14:00"),
    ("datetime({date: '2024-02-29', hour: 10})", "2024-02-29T10:00Z"),
    ("datetime({year: 2024, hour: 10, minute: 30})", "2024-01-01T10:30Z"),
    ("datetime({datetime: datetime('2024-02-29T10:00'), day: 1})", "2024-02-01T10:00Z"),
    ("datetime({date: 7, year: 2024})", "2024-01-01T00:00Z"),
    ("datetime({datetime: datetime('2024-12-31T23:30+00:00'), timezone: '+01:00'})", "2025-01-01T00:30+01:00"),
    ("datetime({year: 2024, month: 3, day: 1, hour: 10, timezone: 'Europe/Paris'})", "2024-03-01T10:00+01:00[Europe/Paris]"),
    ("datetime({datetime: datetime('2024-03-01T10:00[Europe/Paris]'), timezone: 'America/New_York'})",
     "2024-03-01T04:00-05:00[America/New_York]"),
])
def test_maps(db, expr, expected):
    assert text(db, expr) == expected


@pytest.mark.parametrize("expr, expected", [
    ("datetime('2024-07-01T12:00[Europe/Paris]')", "2024-07-01T12:00+02:00[Europe/Paris]"),
    ("datetime('2024-01-15T12:00[Europe/Paris]')", "2024-01-15T12:00+01:00[Europe/Paris]"),
    ("datetime('2024-10-27T02:30[Europe/Paris]')", "2024-10-27T02:30+02:00[Europe/Paris]"),
    ("datetime('2024-03-31T02:30[Europe/Paris]')", "2024-03-31T03:30+02:00[Europe/Paris]"),
    ("datetime('2040-07-01T12:00[Europe/Paris]')", "2040-07-01T12:00+02:00[Europe/Paris]"),
    ("datetime('2024-11-03T01:30[America/New_York]')", "2024-11-03T01:30-04:00[America/New_York]"),
    ("datetime('2024-07-01T12:00[US/Pacific]')", "2024-07-01T12:00-07:00[US/Pacific]"),
    ("datetime('2024-07-01T12:00[Asia/Calcutta]')", "2024-07-01T12:00+05:30[Asia/Calcutta]"),
    ("datetime('2024-07-01T12:00[Etc/GMT-14]')", "2024-07-01T12:00+14:00[Etc/GMT-14]"),
    ("datetime('2024-07-01T12:00[UTC]')", "2024-07-01T12:00Z[UTC]"),
    ("datetime('2024-01-15T12:00+05:00[Europe/Paris]')", "2024-01-15T12:00+01:00[Europe/Paris]"),
    ("datetime('2024-01-15T12:00+01:00[Mars/Olympus]')", "2024-01-15T12:00+01:00"),
    ("datetime({year: 2024, timezone: '+99:00'})", "2024-01-01T00:00+99:00"),
    ("datetime({year: 2024, timezone: '+01:01:01'})", "2024-01-01T00:00+01:01:01"),
])
def test_zones(db, expr, expected):
    assert text(db, expr) == expected


@pytest.mark.parametrize("zone", [
    "europe/paris", "localtime", "../zoneinfo/Europe/Paris", "file:Europe/Paris", "Fixed/UTC+01:00",
    "/usr/share/zoneinfo/Europe/Paris", " Europe/Paris", "Mars/Olympus", "utc", "", "posixrules", "posix/Europe/Paris",
])
def test_unknown_zones_are_utc_without_a_name(db, zone):
    v = value(db, "datetime({year: 2024, month: 7, day: 1, timezone: $z})", {"z": zone})
    assert (v["__str__"], v["timezone"], v["offsetSeconds"]) == ("2024-07-01T00:00Z", "Z", 0)


@pytest.mark.parametrize("expr, expected", [
    ("duration('PT0S')", "PT0S"), ("duration('P')", "PT0S"), ("duration('PT')", "PT0S"), ("duration('  P1D  ')", "P1D"),
    ("duration('P1D2')", "P1D"), ("duration('P1X2D')", "P2D"), ("duration('P1-x-3')", "PT0S"),
    ("duration('P1Y2M10DT2H30M')", "P1Y2M10DT2H30M"), ("duration('P2W')", "P14D"), ("duration('PT1.5S')", "PT1.5S"),
    ("duration('P-3D')", "P-3D"), ("duration('P0.5M')", "P15DT5H14M33S"),
    ("duration('P0001-02-03T04:05:06.5')", "P1Y2M3DT4H5M6.5S"), ("duration({days: 1.5})", "P1DT12H"),
    ("duration({months: 0.5})", "P15DT5H14M33S"), ("duration({seconds: -1.5})", "PT-1.5S"),
    ("duration({seconds: 90})", "PT1M30S"), ("duration({seconds: -90})", "PT-1M-30S"),
    ("duration({seconds: -0.5})", "PT-0.5S"), ("duration({months: 1, hours: 36})", "P1MT36H"),
    ("duration({months: -14})", "P-1Y-2M"), ("duration({seconds: 1, nanoseconds: -1})", "PT0.999999999S"),
    ("duration(null)", None), ("duration()", None),
    ("duration.between(date('2024-01-01'), date('2024-03-15'))", "P2M14D"),
    ("duration.between(date('2024-03-15'), date('2024-01-01'))", "P-2M-14D"),
    ("duration.indays(date('2024-01-01'), date('2024-03-15'))", "P74D"),
    ("duration.inmonths(date('2024-01-01'), date('2024-03-15'))", "P2M"),
    ("duration.inseconds(date('2024-01-01'), date('2024-03-15'))", "PT1776H"),
    ("duration.between(localtime('10:00'), localtime('09:30'))", "PT-30M"),
    ("duration.indays(localtime('10:00'), localtime('09:30'))", "PT0S"),
    ("duration.between(datetime('2024-01-01T12:00+01:00'), datetime('2024-01-01T11:00Z'))", "PT0S"),
    ("duration.between(localdatetime('2024-01-31T10:00'), localdatetime('2024-02-29T09:00'))", "P28DT23H"),
    ("duration.between(date('2024-03-15'), date('2024-01-10'))", "P-2M-5D"),
    ("duration.between(1, 2)", "PT0S"), ("duration.between(null, date())", None),
    ("duration.between(date('0000-03-01'), date('-0001-12-01'))", "P-3M"),
])
def test_durations(db, expr, expected):
    assert text(db, expr) == expected


@pytest.mark.parametrize("expr, message", [
    ("duration('p1d')", "invalid duration string: 'p1d'"), ("duration('1D')", "invalid duration string: '1D'"),
    ("duration('P5')", "invalid duration date segment: '5'"), ("duration('P1-2-3T4:5')", "invalid duration time segment: '4:5'"),
    ("duration('P1-2.5-3')", "invalid duration field: '2.5'"), ("duration('PT1:2:x')", "invalid duration seconds field: 'x'"),
    ("duration('P1DT1:00:00')", "invalid duration date segment: '1D'"),
    ("duration(5)", "duration() argument must be a string or map, got 5"),
    ("duration.inDays(date())", "duration.indays() requires 2 arguments"),
])
def test_duration_errors(db, expr, message):
    assert message in error(db, expr)


@pytest.mark.parametrize("expr, expected", [
    ("date.truncate('month', date('2024-05-17'))", "2024-05-01"), ("date.truncate('quarter', date('2024-05-17'))", "2024-04-01"),
    ("date.truncate('year', date('2024-05-17'))", "2024-01-01"), ("date.truncate('decade', date('2024-05-17'))", "2020-01-01"),
    ("date.truncate('century', date('2024-05-17'))", "2000-01-01"),
    ("date.truncate('millennium', date('2024-05-17'))", "2000-01-01"),
    ("date.truncate('millennium', date('-1234-05-17'))", "-1000-01-01"),
    ("date.truncate('weekyear', date('2021-01-03'))", "2019-12-30"), ("date.truncate('weekYear', date('2021-01-03'))", "2019-12-30"),
    ("date.truncate('week', date('2024-05-17'))", "2024-05-13"), ("date.truncate('WEEK', date('2024-05-17'))", "2024-05-13"),
    ("date.truncate('week', date('2024-05-17'), {dayOfWeek: 3})", "2024-05-15"),
    ("date.truncate('week', date('2024-05-17'), {dayOfWeek: 1})", "2024-05-13"),
    ("date.truncate('week', date('2024-05-17'), {dayOfWeek: 9})", "2024-05-13"),
    ("date.truncate('days', date('2024-05-17'))", "2024-05-17"),
    ("datetime.truncate('hour', datetime('2024-05-17T10:45:30.5+02:00'))", "2024-05-17T10:00+02:00"),
    ("datetime.truncate('day', datetime('2024-05-17T10:45:30.5+02:00'))", "2024-05-17T00:00+02:00"),
    ("datetime.truncate('DAY', datetime('2024-05-17T10:45:30.5+02:00'))", "2024-05-17T00:00+02:00"),
    ("datetime.truncate('hour', datetime('2024-05-17T10:45:30.5+02:00'), {day: 1})", "2024-05-17T10:00+02:00"),
    ("datetime.truncate('month', datetime('2024-05-17T10:45:30.5+02:00'), {day: 5})", "2024-05-05T00:00+02:00"),
    ("localtime.truncate('minute', time('12:34:56+01:00'))", "12:34"),
    ("time.truncate('millisecond', localtime('12:00:00.123456789'))", "12:00:00.123Z"),
    ("date.truncate('month', duration('P1D'))", "P1D"), ("date.truncate('month', null)", None),
    ("date.truncate('month')", None),
    ("datetime.truncate('day', datetime('2024-03-31T12:00[Europe/Paris]'))", "2024-03-31T00:00+01:00[Europe/Paris]"),
])
def test_truncation(db, expr, expected):
    assert text(db, expr) == expected


def test_truncation_keeps_time_types_and_checks_units(db):
    assert value(db, "date.truncate('hour', localtime('10:45'))")["__type__"] == "LocalTime"
    assert "date.truncate() unit must be a string" in error(db, "date.truncate(5, date('2024-05-17'))")
    assert "date.truncate() requires at least 1 argument" in error(db, "DATE.TRUNCATE()")


@pytest.mark.parametrize("expr, expected", [
    ("date('2024-01-31') + duration('P1M')", "2024-02-29"), ("date('2023-01-31') + duration('P1M')", "2023-02-28"),
    ("date('2024-03-31') - duration('P1M')", "2024-02-29"), ("date('2024-02-29') + duration('P12M')", "2025-02-28"),
    ("date('2024-01-31') + duration('P1M1D')", "2024-03-01"),
    ("date('2024-01-01') + duration({seconds: 129600})", "2024-01-02"),
    ("date('2024-01-01') - duration({seconds: 129600})", "2023-12-31"),
    ("time('23:00') + duration({seconds: 7200})", "01:00Z"), ("localtime('23:00') + duration('PT2H')", "01:00"),
    ("date('2024-03-10') - date('2024-03-01')", "P9D"), ("localdatetime('2024-03-10T23:00') - date('2024-03-01')", "P9D"),
    ("duration('P1D') * 1.5", "P1DT12H"), ("duration('P1M') * 0.5", "P15DT5H14M33S"),
    ("duration('PT1S') / 3", "PT0.333333333S"), ("2 * duration('P1D')", "P2D"),
    ("duration('P1D') + duration('PT1H')", "P1DT1H"), ("duration('P1D') - duration('PT1H')", "P1DT-1H"),
    ("duration('P1M') + date('2024-01-31')", "2024-02-29"),
    ("datetime('2024-03-30T02:30[Europe/Paris]') + duration('P1D')", "2024-03-31T03:30+02:00[Europe/Paris]"),
    ("datetime('2024-01-31T10:00+01:00') + duration('P1MT1H')", "2024-02-29T11:00+01:00"),
    ("date('0000-03-01') - duration('P3M')", "-0001-12-01"), ("date('-0001-12-01') + duration('P3M')", "0000-03-01"),
    ("date('0000-01-15') - duration('P1M')", "-0001-12-15"),
])
def test_arithmetic(db, expr, expected):
    assert text(db, expr) == expected


@pytest.mark.parametrize("expr, message", [
    ("date('2024-01-01') + duration({years: 300000})", "date out of range: the result lies outside the years -262143 to 262142"),
    ("datetime('2024-01-01T00:00Z') + duration({days: 100000000})", "date out of range"),
    ("date('2024-01-01') + duration({days: 9223372036854775807})", "date out of range"),
    ("duration({months: 9223372036854775807}) + duration({months: 1})",
     "ArithmeticError: integer overflow in 9223372036854775807 + 1"),
    ("time('10:00') - time('09:00')", "TypeError: cannot apply '-'"),
    ("2 / duration('P1D')", "TypeError: cannot apply '/'"), ("duration('P1D') * duration('P1D')", "TypeError: cannot apply '*'"),
    ("duration('P1D') - date('2024-01-01')", "TypeError: cannot apply '-'"),
    ("datetime({year: 262142, month: 12, day: 31, hour: 23, timezone: '-02:00'})", "date out of range"),
])
def test_arithmetic_errors(db, expr, message):
    assert message in error(db, expr)


def test_duration_seconds_overflow(db):
    big = {"__type__": "Duration", "months": 0, "days": 0, "seconds": 9223372036854775807, "nanosecondsOfSecond": 0}
    with pytest.raises(RuntimeError, match="integer overflow in 9223372036854775807 \\+ 1"):
        run(db, "RETURN $d + duration('PT1S') AS v", {"d": big})
    with pytest.raises(RuntimeError, match="date out of range"):
        run(db, "RETURN date('2024-01-01') + $d AS v", {"d": big})


@pytest.mark.parametrize("expr, expected", [
    ("duration('PT1S') = duration('PT-1S')", False), ("duration('PT1S') = duration('PT1S')", True),
    ("duration('PT60S') = duration('PT1M')", True), ("duration('PT1S') > duration('PT-1S')", True),
    ("duration('P1D') = duration('PT24H')", False),
    ("date('+10000-01-01') < date('9999-12-31')", False), ("date('+10000-01-01') > date('9999-12-31')", True),
    ("date('-0002-01-01') < date('-0001-01-01')", True), ("date('-0001-12-31') < date('0000-01-01')", True),
    ("localdatetime('-0002-01-01T00:00') < localdatetime('-0001-01-01T00:00')", True),
    ("datetime('-0002-06-01T00:00Z') < datetime('-0001-01-01T00:00Z')", True),
    ("datetime('2024-01-01T12:00+01:00') = datetime('2024-01-01T11:00Z')", True),
    ("time('12:00+01:00') = time('11:00Z')", True), ("date('2024-01-01') < datetime('2024-01-02')", None),
    ("date('2024-01-01') = date({year: 2024})", True), ("[date('2024-01-01')] = [date('2024-01-01')]", True),
])
def test_comparison(db, expr, expected):
    assert value(db, expr) == expected


def test_ordering(db):
    out = run(db, "UNWIND ['P1D', 'PT1S', 'PT-5S'] AS s RETURN duration(s) AS d ORDER BY d")
    assert [r["values"][0]["__str__"] for r in out["records"]] == ["PT-5S", "PT1S", "P1D"]
    out = run(db, "UNWIND ['-0001-01-01', '+10000-01-01', '9999-12-31', '-0002-01-01', '0000-01-01'] AS s "
                  "RETURN date(s) AS d ORDER BY d")
    assert [r["values"][0]["__str__"] for r in out["records"]] == [
        "-0002-01-01", "-0001-01-01", "0000-01-01", "9999-12-31", "+10000-01-01"]
    out = run(db, "UNWIND ['PT1S', 'PT-1S', 'PT1S'] AS s RETURN DISTINCT duration(s) AS d ORDER BY d")
    assert [r["values"][0]["__str__"] for r in out["records"]] == ["PT-1S", "PT1S"]


def test_clock_is_one_instant_per_statement(db):
    v = run(db, "RETURN datetime() AS a, datetime() AS b, datetime.statement() AS c, "
                "datetime.realtime('Europe/Berlin') AS d, date() AS e, date.statement() AS f, "
                "datetime.transaction(null) AS g")["records"][0]["values"]
    assert v[0] == v[1] == v[2] == v[3] and v[4] == v[5] and v[6] is None
    assert v[0]["__str__"].startswith(v[4]["__str__"])
    row = run(db, "UNWIND range(1, 100000) AS i WITH datetime() AS t RETURN min(t) = max(t) AS same, "
                  "count(*) AS n")["records"][0]["values"]
    assert row == [True, 100000]


def test_clock_in_a_deep_statement(db):
    deep = "[" * 600 + "1" + "]" * 600
    row = run(db, f"WITH size({deep}) AS x UNWIND range(1, 100000) AS i WITH datetime() AS t "
                  "RETURN min(t) = max(t) AS same, count(*) AS n")["records"][0]["values"]
    assert row == [True, 100000]


def test_localtime_is_utc(db):
    import datetime as dt

    v = run(db, "RETURN localtime() AS l, time() AS t, localdatetime() AS ld, datetime() AS d")["records"][0]["values"]
    now = dt.datetime.now(dt.timezone.utc)
    seconds = v[0]["hour"] * 3600 + v[0]["minute"] * 60 + v[0]["second"]
    drift = abs(seconds - (now.hour * 3600 + now.minute * 60 + now.second))
    assert min(drift, 86400 - drift) < 30
    assert v[1]["__str__"] == v[0]["__str__"] + "Z" and v[1]["offsetSeconds"] == 0
    assert v[3]["__str__"] == v[2]["__str__"] + "Z"


@pytest.mark.parametrize("expr, message", [
    ("datetime.fromepoch(0, 4294967301)", "datetime.fromepoch() timestamp out of range"),
    ("datetime.fromepoch(58, 1500000000)", "datetime.fromepoch() timestamp out of range"),
    ("datetime.fromepoch(0, -1)", "datetime.fromepoch() timestamp out of range"),
    ("datetime.fromepoch(9223372036854775807, 0)", "datetime.fromepoch() timestamp out of range"),
    ("datetime.fromepoch(1.5, 0)", "datetime.fromepoch() seconds must be an integer"),
    ("datetime.fromepoch(0.0, 0)", "datetime.fromepoch() seconds must be an integer"),
    ("datetime.fromepoch(0, 'x')", "datetime.fromepoch() nanoseconds must be an integer"),
    ("datetime.fromepochmillis('0')", "datetime.fromepochmillis() argument must be an integer"),
    ("datetime.fromepochmillis(1.5)", "datetime.fromepochmillis() argument must be an integer"),
    ("DATETIME.FROMEPOCHMILLIS()", "datetime.fromepochmillis() requires 1 argument"),
    ("datetime.fromepoch(1)", "datetime.fromepoch() requires 2 arguments"),
    ("date.fromepoch(1, 2)", "unknown function: date.fromepoch"),
])
def test_epoch_errors(db, expr, message):
    assert message in error(db, expr)


def test_dispatch_evaluates_only_what_it_uses(db):
    assert text(db, "date('2020-01-01', 1/0)") == "2020-01-01"
    assert value(db, "datetime.fromepoch(null, 1)") is None


def test_round_trips(db):
    d = value(db, "datetime('2024-03-01T10:15:30.5+01:00[Europe/Paris]')")
    row = run(db, "RETURN $d = datetime('2024-03-01T10:15:30.5+01:00[Europe/Paris]') AS same, $d.year AS y, "
                  "$d + duration('P1D') AS next", {"d": d})["records"][0]["values"]
    assert row[0] is True and row[1] == 2024 and row[2]["__str__"] == "2024-03-02T10:15:30.5+01:00[Europe/Paris]"
    for s in ["2025-06-01", "2023-01-15", "2024-12-31", "+10000-01-01", "-0001-05-05"]:
        db.add_node("Event", json.dumps({"d": value(db, f"date('{s}')")}))
    out = run(db, "MATCH (n:Event) WHERE n.d < date('2025-01-01') RETURN n.d AS d ORDER BY n.d")
    assert [r["values"][0]["__str__"] for r in out["records"]] == ["-0001-05-05", "2023-01-15", "2024-12-31"]
    out = run(db, "MATCH (n:Event) RETURN n.d AS d ORDER BY n.d DESC")
    assert [r["values"][0]["__str__"] for r in out["records"]] == [
        "+10000-01-01", "2025-06-01", "2024-12-31", "2023-01-15", "-0001-05-05"]


def test_links_without_link_files(tmp_path):
    """A zone directory that lists backward-compatible links in tzdata.zi but
    has no files for them (Debian 13 without tzdata-legacy): a link loads its
    target's rules and keeps its own name."""
    import os
    import shutil
    import subprocess
    import sys

    src = "/usr/share/zoneinfo"
    zones = tmp_path / "zoneinfo"
    for name in ["tzdata.zi", "America/Los_Angeles", "Asia/Kolkata", "Etc/GMT-14", "Etc/UTC"]:
        (zones / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(os.path.join(src, name), zones / name)
    script = (
        "import json, kavrodb, sys\n"
        "db = kavrodb.KavroDB(sys.argv[1])\n"
        "q = \"UNWIND ['US/Pacific', 'Asia/Calcutta', 'Etc/GMT-14', 'Zulu', 'Europe/Paris'] AS z "
        "RETURN datetime({year: 2024, month: 7, day: 1, hour: 12, timezone: z}) AS d\"\n"
        "print(json.dumps([r['values'][0]['__str__'] for r in json.loads(db.query(q))['records']]))\n"
    )
    env = dict(os.environ, TZDIR=str(zones))
    out = subprocess.run([sys.executable, "-c", script, str(tmp_path / "db")], env=env, capture_output=True,
                         text=True, check=True)
    assert json.loads(out.stdout) == [
        "2024-07-01T12:00-07:00[US/Pacific]", "2024-07-01T12:00+05:30[Asia/Calcutta]",
        "2024-07-01T12:00+14:00[Etc/GMT-14]", "2024-07-01T12:00Z[Zulu]",
        # Listed, but its rules are missing from this directory: no zone.
        "2024-07-01T12:00Z",
    ]


# A call over constants is evaluated once per statement; it must give what
# the same call over a variable gives in every row, errors included.
@pytest.mark.parametrize("template, constant", [
    ("duration({c})", "'P1M3D'"),
    ("date(s) + duration({c})", "'P1M3D'"),
    ("duration({c}) + date(s)", "'P-1M'"),
    ("date(s) - duration({c})", "{months: 1, days: 3}"),
    ("toString(datetime({c}))", "'2024-03-31T02:30[Europe/Paris]'"),
    ("date.truncate('month', date({c}))", "'2024-05-17'"),
    ("date(s) < date({c})", "'2024-01-15'"),
    ("duration({c})", "'bad'"),
    ("CASE WHEN s > '2024' THEN date({c}) END", "'x'"),
])
def test_constant_calls_match_variable_calls(db, template, constant):
    rows = "UNWIND ['2023-12-31', '2024-01-31', '2024-02-29'] AS s "

    def outcome(text):
        try:
            return run(db, text)["records"]
        except RuntimeError as e:
            return str(e)

    folded = outcome(rows + "RETURN " + template.format(c=constant) + " AS v")
    unfolded = outcome(rows + f"WITH s, {constant} AS c RETURN " + template.format(c="c") + " AS v")
    assert folded == unfolded


def test_constant_errors_only_where_a_row_reaches_them(db):
    assert run(db, "RETURN CASE WHEN false THEN duration('bad') END AS v")["records"] == [{"values": [None]}]
    assert run(db, "UNWIND [1, 2] AS x WITH x WHERE false AND date('x') RETURN x")["records"] == []
    assert run(db, "UNWIND [] AS x RETURN date('x') AS v")["records"] == []
