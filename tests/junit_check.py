#!/usr/bin/env python3
"""Reads a JUnit XML report as CI systems do and checks its structure: testsuites holding
testsuite elements whose tests/failures/errors/time attributes match their testcase elements,
every testcase named and timed, every failure and error with a message. Prints the report's
parts as JSON on standard output for the caller to check; exits with 1 and the reason on
standard error when the file is not such a report."""
import json
import sys
import xml.etree.ElementTree as ET


def fail(reason):
    print("junit_check: " + reason, file=sys.stderr)
    sys.exit(1)


def number(element, name, kind):
    value = element.get(name)
    if value is None:
        fail("<%s> lacks the attribute %s" % (element.tag, name))
    try:
        return kind(value)
    except ValueError:
        fail("<%s %s=%r> is no %s" % (element.tag, name, value, kind.__name__))


def outcome(case, tag):
    found = case.findall(tag)
    if len(found) > 1:
        fail("testcase %r has %d <%s> elements" % (case.get("name"), len(found), tag))
    if not found:
        return None
    if found[0].get("message") is None:
        fail("<%s> of testcase %r lacks a message" % (tag, case.get("name")))
    return {"message": found[0].get("message"), "type": found[0].get("type"),
            "text": found[0].text or ""}


def suite(element):
    cases = []
    for case in element.findall("testcase"):
        for name in ("name", "classname"):
            if not case.get(name):
                fail("a testcase lacks its %s" % name)
        number(case, "time", float)
        parts = {"classname": case.get("classname"), "name": case.get("name"),
                 "failure": outcome(case, "failure"), "error": outcome(case, "error")}
        if parts["failure"] and parts["error"]:
            fail("testcase %r both failed and erred" % parts["name"])
        out = case.find("system-out")
        parts["system_out"] = out.text if out is not None else None
        cases.append(parts)
    counts = {"tests": len(cases),
              "failures": sum(1 for c in cases if c["failure"]),
              "errors": sum(1 for c in cases if c["error"])}
    for name, count in counts.items():
        if number(element, name, int) != count:
            fail("testsuite %s=%s but %d found" % (name, element.get(name), count))
    out = element.find("system-out")
    return dict(counts, name=element.get("name"), time=number(element, "time", float),
                timestamp=element.get("timestamp"), cases=cases,
                properties={p.get("name"): p.get("value") for p in element.iter("property")},
                system_out=out.text if out is not None else None)


def main():
    if len(sys.argv) != 2:
        fail("usage: junit_check.py REPORT.xml")
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except (ET.ParseError, OSError) as error:
        fail("not well-formed XML: %s" % error)
    if root.tag == "testsuite":
        suites = [suite(root)]
    elif root.tag == "testsuites":
        suites = [suite(s) for s in root.findall("testsuite")]
        for name in ("tests", "failures", "errors"):
            if root.get(name) is not None and int(root.get(name)) != sum(s[name] for s in suites):
                fail("testsuites %s=%s does not add up" % (name, root.get(name)))
    else:
        fail("the root is <%s>, not <testsuites> or <testsuite>" % root.tag)
    if not suites:
        fail("no testsuite")
    json.dump({"suites": suites}, sys.stdout)


if __name__ == "__main__":
    main()
