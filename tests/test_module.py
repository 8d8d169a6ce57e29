"""The module object: what it registers, signatures and argument conversion."""

import inspect

import pytest

import _quorva

CLASSES = ["BufrMessage", "DecodedValue", "Descriptor", "ElementDefinition", "SequenceDefinition", "TableSet"]
FUNCTIONS = {
    "parse_bytes": "(data)",
    "parse_file": "(path)",
    "parse_all_bytes": "(data)",
    "parse_all_file": "(path)",
    "expand_descriptors": "(table_dir, descriptors)",
    "decode_values": "(data, table_dir)",
    "decode_values_with_tables": "(data, tables)",
    "decode_values_with_definitions": "(data, definitions_root)",
}


def test_attributes_are_registered_classes_first_in_order():
    public = [name for name in vars(_quorva) if not name.startswith("__")]
    assert public == CLASSES + list(FUNCTIONS)
    assert _quorva.__name__ == "_quorva"
    assert not _quorva.__doc__


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_carry_text_signatures_and_no_doc_body(name):
    function = getattr(_quorva, name)
    assert str(inspect.signature(function)) == FUNCTIONS[name]
    assert not function.__doc__
    for parameter in inspect.signature(function).parameters.values():
        assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert parameter.default is inspect.Parameter.empty


@pytest.mark.parametrize(
    "call",
    [
        lambda: _quorva.parse_bytes(bytearray(b"BUFR")),
        lambda: _quorva.parse_bytes(memoryview(b"BUFR")),
        lambda: _quorva.parse_bytes("BUFR"),
        lambda: _quorva.parse_all_bytes(None),
        lambda: _quorva.parse_file(b"/tmp/x.bufr"),
        lambda: _quorva.parse_all_file(__import__("pathlib").Path("/tmp/x.bufr")),
        lambda: _quorva.parse_bytes(),
        lambda: _quorva.parse_bytes(b"", b""),
        lambda: _quorva.parse_bytes(b"", data=b""),
        lambda: _quorva.parse_bytes(payload=b""),
    ],
    ids=["bytearray", "memoryview", "str", "none", "bytes-path", "path-object", "missing", "surplus",
         "twice", "unknown-keyword"],
)
def test_wrong_arguments_raise_type_error_before_any_work(call):
    with pytest.raises(TypeError):
        call()


def test_keyword_arguments_behave_like_positional(tmp_path):
    from bufr_builder import build_message

    message = build_message([1001])
    path = tmp_path / "one.bufr"
    path.write_bytes(message)
    assert repr(_quorva.parse_bytes(data=message)) == repr(_quorva.parse_bytes(message))
    assert repr(_quorva.parse_file(path=str(path))) == repr(_quorva.parse_file(str(path)))
    assert len(_quorva.parse_all_bytes(data=message)) == len(_quorva.parse_all_file(path=str(path))) == 1


def test_bytes_subclass_is_accepted():
    from bufr_builder import build_message

    class Payload(bytes):
        pass

    assert _quorva.parse_bytes(Payload(build_message([1001]))).unexpanded_descriptors == [1001]


@pytest.mark.parametrize(
    ("call", "exception"),
    [
        (lambda: _quorva.Descriptor(256, 0, 0), OverflowError),
        (lambda: _quorva.Descriptor(-1, 0, 0), OverflowError),
        (lambda: _quorva.Descriptor("0", 1, 1), TypeError),
        (lambda: _quorva.Descriptor(0.0, 1, 1), TypeError),
        (lambda: _quorva.Descriptor.from_fxy(-1), OverflowError),
        (lambda: _quorva.Descriptor.from_fxy(4294967296), OverflowError),
        (lambda: _quorva.Descriptor.from_fxy("301011"), TypeError),
    ],
)
def test_descriptor_arguments_are_refused_by_conversion(call, exception):
    with pytest.raises(exception):
        call()
