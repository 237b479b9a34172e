#!/usr/bin/python3
"""Reads a JUnit XML file as a CI system does, and checks it against the
elements and attributes of the JUnit schema that CI systems read: a
<testsuites> of <testsuite> elements (name, tests, failures, errors, skipped,
time, timestamp, hostname; <properties> of <property name value>), each of
<testcase> elements (name, classname, time) holding at most one <failure>,
<error> or <skipped> (message) and <system-out>/<system-err>; the counts
must be those of the cases.

    junit_read.py FILE

Prints one line a testcase, "SUITE<tab>NAME<tab>OUTCOME<tab>MESSAGE"
(OUTCOME passed, failure, error or skipped), then the suite's properties as
"property<tab>NAME<tab>VALUE".  Exit status 1, with the reason, for a file
that is not such XML."""
import re
import sys
import xml.etree.ElementTree as ET

SUITE_ATTRIBUTES = {"name", "tests", "failures", "errors", "skipped", "time", "timestamp", "hostname", "id",
                    "package", "disabled"}
CASE_ATTRIBUTES = {"name", "classname", "time", "assertions", "status", "file", "line"}
CASE_CHILDREN = {"failure", "error", "skipped", "system-out", "system-err", "properties"}
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")


def fail(why):
    print("junit_read.py: " + why, file=sys.stderr)
    sys.exit(1)


def number(element, attribute, kind):
    value = element.get(attribute)
    if value is None:
        fail("<%s> has no %s" % (element.tag, attribute))
    try:
        return kind(value)
    except ValueError:
        fail("<%s %s=\"%s\">: not a number" % (element.tag, attribute, value))


def main():
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except (ET.ParseError, OSError) as e:
        fail("%s: %s" % (sys.argv[1], e))
    suites = [root] if root.tag == "testsuite" else list(root) if root.tag == "testsuites" else fail(
        "the root is <%s>, not <testsuites> or <testsuite>" % root.tag)
    lines = []
    for suite in suites:
        if suite.tag != "testsuite":
            fail("<%s> inside <testsuites>" % suite.tag)
        unknown = set(suite.attrib) - SUITE_ATTRIBUTES
        if unknown:
            fail("<testsuite> has attributes the schema has not: %s" % sorted(unknown))
        if not suite.get("name"):
            fail("<testsuite> has no name")
        if suite.get("timestamp") is not None and not TIMESTAMP.match(suite.get("timestamp")):
            fail("timestamp %s is not the schema's date and time" % suite.get("timestamp"))
        number(suite, "time", float)
        counted = {"tests": 0, "failures": 0, "errors": 0, "skipped": 0}
        for child in suite:
            if child.tag == "properties":
                for p in child:
                    if p.tag != "property" or p.get("name") is None or p.get("value") is None:
                        fail("<properties> holds <%s> without name and value" % p.tag)
                    lines.append("property\t%s\t%s" % (p.get("name"), p.get("value")))
                continue
            if child.tag in ("system-out", "system-err"):
                continue
            if child.tag != "testcase":
                fail("<%s> inside <testsuite>" % child.tag)
            unknown = set(child.attrib) - CASE_ATTRIBUTES
            if unknown:
                fail("<testcase> has attributes the schema has not: %s" % sorted(unknown))
            if not child.get("name") or child.get("classname") is None:
                fail("<testcase> without name or classname")
            number(child, "time", float)
            outcomes = [c for c in child if c.tag in ("failure", "error", "skipped")]
            for c in child:
                if c.tag not in CASE_CHILDREN:
                    fail("<%s> inside <testcase>" % c.tag)
            if len(outcomes) > 1:
                fail("testcase %s has %d outcomes" % (child.get("name"), len(outcomes)))
            counted["tests"] += 1
            outcome, message = "passed", ""
            if outcomes:
                outcome, message = outcomes[0].tag, outcomes[0].get("message", "")
                counted[{"failure": "failures", "error": "errors", "skipped": "skipped"}[outcome]] += 1
            lines.append("%s\t%s\t%s\t%s" % (suite.get("name"), child.get("name"), outcome, message))
        for attribute, n in counted.items():
            if suite.get(attribute) is not None and number(suite, attribute, int) != n:
                fail("<testsuite %s=\"%s\">, but %d such testcases" % (attribute, suite.get(attribute), n))
        if suite.get("tests") is None:
            fail("<testsuite> has no tests")
    print("\n".join(lines))


main()
