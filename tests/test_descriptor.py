import inspect

import pytest

from _quorva import Descriptor


@pytest.mark.parametrize(
    ("parts", "fxy", "text"),
    [
        ((0, 1, 1), 1001, "Descriptor(001001)"),
        ((3, 1, 11), 301011, "Descriptor(301011)"),
        ((0, 0, 0), 0, "Descriptor(000000)"),
        ((0, 64, 0), 64000, "Descriptor(064000)"),
        ((5, 200, 255), 700255, "Descriptor(700255)"),
        ((255, 255, 255), 25755255, "Descriptor(25755255)"),
    ],
)
def test_constructor_keeps_parts_unchecked(parts, fxy, text):
    d = Descriptor(*parts)
    assert (d.f, d.x, d.y) == parts
    assert d.fxy == fxy
    assert repr(d) == text
    assert Descriptor(f=parts[0], x=parts[1], y=parts[2]).fxy == fxy


@pytest.mark.parametrize(
    ("code", "parts"),
    [
        (301011, (3, 1, 11)),
        (0, (0, 0, 0)),
        (1300, (0, 1, 44)),  # Y of 300 keeps its low 8 bits
        (99999999, (231, 99, 231)),
        (4294967295, (42949 % 256, 67, 295 % 256)),
    ],
)
def test_from_fxy_takes_the_code_apart(code, parts):
    d = Descriptor.from_fxy(code)
    assert (d.f, d.x, d.y) == parts
    assert Descriptor.from_fxy(code=code).fxy == d.fxy


def test_identity_equality_and_read_only_parts():
    a, b = Descriptor(0, 1, 1), Descriptor(0, 1, 1)
    assert a != b and a == a
    for name in ("f", "x", "y", "fxy"):
        with pytest.raises(AttributeError):
            setattr(a, name, 2)


def test_introspection_signatures():
    assert str(inspect.signature(Descriptor)) == "(f, x, y)"
    assert str(inspect.signature(Descriptor.from_fxy)) == "(code)"
