"""The fixture `kc`: each test that takes it runs once over each
implementation, the native module's runs skipped where it is not built."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from implementations import NAMES, named  # noqa: E402


@pytest.fixture(params=NAMES)
def kc(request):
    implementation = named(request.param)
    if not implementation.available():
        pytest.skip("no native module built")
    return implementation
