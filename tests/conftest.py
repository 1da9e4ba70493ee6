"""The `lab` fixture, and the collector that runs each GoogleTest file on a host of its own."""

import re

import pytest

from lab import BUILD, ROOT, Lab


@pytest.fixture
def lab(request):
    """An empty test network, torn down after the test. A failure prints its logs."""
    with Lab() as network:
        request.node.lab = network
        yield network


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item):
    report = (yield).get_result()
    if report.failed and report.when != "teardown" and hasattr(item, "lab"):
        report.sections.extend(item.lab.logs())


def pytest_collect_file(file_path, parent):
    if file_path.name.endswith("_test.cpp"):
        return GoogleTestFile.from_parent(parent, path=file_path)
    return None


class GoogleTestFile(pytest.File):
    def collect(self):
        yield GoogleTestRun.from_parent(self, name="gtest")


class GoogleTestFailure(Exception):
    pass


class GoogleTestRun(pytest.Item):
    def runtest(self):
        tests = re.findall(r"^TEST(?:_F|_P)?\(\s*(\w+),\s*(\w+)\)", self.path.read_text(), re.MULTILINE)
        patterns = [pattern for suite, name in tests for pattern in (f"{suite}.{name}", f"*/{suite}.{name}/*")]
        program = BUILD / self.path.parent.relative_to(ROOT) / "unit_tests.exe"
        with Lab() as network:
            process = network.add_host("unit").wine.start(program, "--gtest_filter=" + ":".join(patterns))
            code = process.wait(timeout=300)
            output = process.output()
        passed = set(re.findall(r"\[       OK \] (?:\w+/)?(\w+)\.(\w+)", output))
        if code != 0 or not tests or passed != set(tests):
            details = [line for line in output.splitlines() if not re.match(r"\[( +OK |-+)\]|$", line)]
            raise GoogleTestFailure(f"exit code {code}; not passed: {set(tests) - passed}\n" + "\n".join(details[-200:]))

    def repr_failure(self, excinfo):
        return str(excinfo.value) if excinfo.errisinstance(GoogleTestFailure) else super().repr_failure(excinfo)

    def reportinfo(self):
        return self.path, None, self.path.name
