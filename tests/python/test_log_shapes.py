"""The last record of a complete log whose braces balance but do not make runs of records: no
value of it is taken for an item, so no final value is read from it."""

import types

import pytest

from aviary.commands.campaign import jobs


def facts_of(path):
    job = types.SimpleNamespace(log_path=str(path), log_items=["gbestcf", "fevals"], test=1,
                                budget=None, binary="osprey")
    return jobs.read_log(job), job


@pytest.mark.parametrize("text", [
    "150.000000\n",  # no braces at all
    "{150.000000}\n",  # a run of bare values
    "{{150.000000,6}}\n",  # a record of bare values
    "{{{150.000000}\n,6\n}\n}\n",  # a record whose second item is a bare value
    "{{{150.000000}\n,{6}\n},\n{7}\n}\n",  # a last record that is a bare value
])
def test_a_log_without_records_of_items_gives_no_final_values(tmp_path, text):
    path = tmp_path / "log.txt"
    path.write_text(text)
    facts, job = facts_of(path)
    assert facts.complete and facts.final is None
    with pytest.raises(ValueError, match="the log's last record does not hold gbestcf, fevals"):
        jobs.final_values(job, facts)


def test_a_record_of_items_gives_its_final_values(tmp_path):
    path = tmp_path / "log.txt"
    path.write_text("{{{150.000000}\n,{6}\n}\n}\n")
    facts, job = facts_of(path)
    assert facts.final == [["150.000000"], ["6"]]
    assert jobs.final_values(job, facts) == ("50.000000", 6, "150.000000")
