"""examples/python/dask_convert.py on four generated shards, with Dask's local schedulers."""

import json
import os
import subprocess
import sys

import pytest

import qelsc

pytest.importorskip("dask.bag")
EXAMPLE = os.path.join(os.environ.get("QELSC_TEST_EXAMPLES", ""), "dask_convert.py")


def shard_values(shard):
    return [{"shard": shard, "record": i, "name": f"r{i}", "scores": [i * 0.5, -i],
             "tags": ["a", "b"][: i % 3], "nested": {"ok": i % 2 == 0, "none": None}}
            for i in range(50 + shard)]


@pytest.mark.skipif(not os.path.exists(EXAMPLE), reason="the example is not where the build says")
@pytest.mark.parametrize("scheduler", ["threads", "processes"])
def test_converts_every_shard_to_json_lines(tmp_path, scheduler):
    shards = tmp_path / "shards"
    shards.mkdir()
    for shard in range(4):
        (shards / f"part{shard}.ubj").write_bytes(
            b"".join(qelsc.dumpb(value) for value in shard_values(shard)))
    out = tmp_path / "out"
    done = subprocess.run([sys.executable, EXAMPLE, str(shards), str(out), "--scheduler",
                           scheduler], capture_output=True, text=True, check=True)
    assert done.stdout.strip() == f"4 shards, {sum(50 + s for s in range(4))} values"
    for shard in range(4):
        lines = (out / f"part{shard}.jsonl").read_text(encoding="utf-8").splitlines()
        assert [json.loads(line) for line in lines] == shard_values(shard)
