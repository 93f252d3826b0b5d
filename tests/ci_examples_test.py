"""The CI examples in docs/ci/ run here as their CI would run them, so they
cannot drift from the host: each file is parsed with a YAML parser, its jobs
run in their order (the matrix or parallel jobs one by one, each in a fresh
checkout of a generated suite), and their commands run with the built
ovimar on PATH. Artifacts are handed from job to job the way each CI hands
them, and the published junit.xml is read with junitparser.

Only the steps that install ovimar are left out (the built one stands in
for the installed one); a step of any other kind the examples gain fails
this test until it is taught here. OVIMAR_HOST names the built host.
"""

import fnmatch
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

yaml = pytest.importorskip("yaml", reason="python3-yaml is missing (scripts/setup.sh --tests installs it)")
junitparser = pytest.importorskip("junitparser", reason="python3-junitparser is missing (scripts/setup.sh --tests installs it)")

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from image_files import changed, pattern, png_bytes  # noqa: E402

DOCS = pathlib.Path(__file__).resolve().parents[1] / "docs" / "ci"
HOST = os.environ.get("OVIMAR_HOST", "")

# The suite: a dozen screenshots in a few folders and at the top; with a
# fault, one of them has 5 changed pixels.
PATHS = ["home.png", "about.png", "pages/login/form.png", "pages/login/error.png", "pages/home/hero.png",
         "pages/home/footer.png", "pages/home/news.png", "widgets/button.png", "widgets/menu.png",
         "widgets/dialog.png", "widgets/tabs/first.png", "widgets/tabs/second.png"]
CHANGED = "pages/home/hero.png"


def make_checkout(folder, failing):
    for i, path in enumerate(PATHS):
        pixels = pattern(24, 16, seed=i)
        for tree, image in (("baseline", pixels), ("screenshots", changed(pixels, 5) if failing and path == CHANGED else pixels)):
            target = folder / tree / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(png_bytes(24, 16, image))


def environment():
    env = dict(os.environ)
    env["PATH"] = str(pathlib.Path(HOST).resolve().parent) + os.pathsep + env.get("PATH", "")
    for name in ("OVIMAR_HOST", "OVIMAR_LIBRARY"):
        env.pop(name, None)
    return env


def is_install_step(command):
    return "apt-get install" in command and "ovimar" in command


def copy_into(source, target):
    source, target = pathlib.Path(source), pathlib.Path(target)
    if source.is_dir():
        shutil.copytree(source, target, dirs_exist_ok=True, symlinks=True)
    else:
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, target)


def published_counts(junit_file):
    xml = junitparser.JUnitXml.fromfile(str(junit_file))
    suites = [xml] if isinstance(xml, junitparser.TestSuite) else list(xml)
    cases = [case for suite in suites for case in suite]
    failed = [case for case in cases if any(isinstance(r, (junitparser.Failure, junitparser.Error)) for r in case.result)]
    return len(cases), len(failed)


# ---- GitHub Actions -------------------------------------------------------------------

class GitHubRun:
    """Runs a workflow's jobs in the order their needs give, each matrix entry
    in its own workspace."""

    def __init__(self, workflow, tmp, failing):
        self.workflow, self.tmp, self.failing = workflow, tmp, failing
        self.artifacts = {}      # name -> folder holding the uploaded files
        self.jobs = {}           # job id -> [conclusion of each matrix entry]
        self.published = []      # (job id, junit file) handed to the test view
        self.step_results = []   # (job id, entry, step name, exit status or None when skipped)

    def expand(self, text, context):
        def value(match):
            expression = match.group(1).strip()
            assert expression in context, "the test does not know the expression ${{ %s }}" % expression
            return str(context[expression])
        return re.sub(r"\$\{\{(.*?)\}\}", value, str(text))

    def order(self):
        done, order, jobs = set(), [], self.workflow["jobs"]
        while len(order) < len(jobs):
            ready = [j for j, definition in jobs.items() if j not in done and all(n in done for n in self.needs(definition))]
            assert ready, "the jobs' needs form a cycle"
            for job in ready:
                done.add(job)
                order.append(job)
        return order

    @staticmethod
    def needs(definition):
        needs = definition.get("needs", [])
        return [needs] if isinstance(needs, str) else list(needs)

    def run(self):
        for job in self.order():
            definition = self.workflow["jobs"][job]
            assert "if" not in definition, "the test does not know job conditions"
            if not all(all(c == "success" for c in self.jobs[n]) for n in self.needs(definition)):
                self.jobs[job] = ["skipped"]
                continue
            matrix = definition.get("strategy", {}).get("matrix", {})
            assert set(matrix) <= {"shard"}, "the test knows a matrix of shard alone"
            entries = [{"matrix.shard": s} for s in matrix.get("shard", [])] or [{}]
            self.jobs[job] = []
            for number, context in enumerate(entries, 1):
                context = dict(context, **{"strategy.job-total": len(entries)})
                workspace = self.tmp / ("%s-%d" % (job, number))
                workspace.mkdir()
                self.jobs[job].append(self.run_job(job, definition, context, workspace))

    def run_job(self, job, definition, context, workspace):
        failed = False
        for step in definition["steps"]:
            condition = step.get("if")
            assert condition in (None, "always()"), "the test does not know the condition %r" % condition
            name = step.get("name", step.get("uses", step.get("run")))
            if failed and condition is None:
                self.step_results.append((job, context.get("matrix.shard"), name, None))
                continue
            status = self.run_step(job, step, context, workspace)
            self.step_results.append((job, context.get("matrix.shard"), name, status))
            failed = failed or status != 0
        return "failure" if failed else "success"

    def run_step(self, job, step, context, workspace):
        given = {key: self.expand(value, context) for key, value in step.get("with", {}).items()}
        if "run" in step:
            command = self.expand(step["run"], context)
            if is_install_step(command):
                return 0
            env = environment()
            env.update({key: self.expand(value, context) for key, value in step.get("env", {}).items()})
            # The default shell of a run step where bash exists.
            return subprocess.run(["bash", "--noprofile", "--norc", "-e", "-c", command], cwd=workspace, env=env,
                                  timeout=120).returncode
        action = step["uses"].split("@")[0]
        if action == "actions/checkout":
            make_checkout(workspace, self.failing)
            return 0
        if action == "actions/upload-artifact":
            source = workspace / given["path"]
            if not source.exists():
                return 1 if given.get("if-no-files-found", "warn") == "error" else 0
            assert given["name"] not in self.artifacts, "two uploads of the artifact %s" % given["name"]
            store = self.tmp / "artifacts" / given["name"]
            # A folder's contents are the artifact, relative to the folder.
            copy_into(source, store if source.is_dir() else store / source.name)
            self.artifacts[given["name"]] = store
            return 0
        if action == "actions/download-artifact":
            names = [n for n in self.artifacts if fnmatch.fnmatchcase(n, given.get("pattern", given.get("name", "*")))]
            target = workspace / given.get("path", ".")
            for name in names:
                # Several artifacts land in a folder of their name each.
                copy_into(self.artifacts[name], target / name if len(names) > 1 or "pattern" in given else target)
            return 0 if names else 1
        if action == "mikepenz/action-junit-report":
            report = workspace / given["report_paths"]
            if not report.is_file():
                return 1
            self.published.append((job, report))
            return 0
        raise AssertionError("the test does not know the action %s" % step["uses"])


# ---- GitLab CI -------------------------------------------------------------------------

class GitLabRun:
    """Runs a pipeline stage by stage; each job's artifacts reach the jobs
    that need it (or, without needs, every job of a later stage)."""

    KEYWORDS = {"stages", "default", "variables", "workflow", "include"}

    def __init__(self, pipeline, tmp, failing):
        self.pipeline, self.tmp, self.failing = pipeline, tmp, failing
        self.jobs = {}         # job name -> [status of each parallel instance]
        self.artifacts = {}    # job name -> [folder of each instance's artifacts]
        self.published = []    # (job name, junit file)
        self.statuses = {}     # (job name, index) -> exit status of its script

    def run(self):
        default = self.pipeline.get("default", {})
        for line in default.get("before_script", []):
            assert is_install_step(line), "the test does not know the before_script line %r" % line
        names = [n for n in self.pipeline if n not in self.KEYWORDS and not n.startswith(".")]
        for stage in self.pipeline["stages"]:
            for job in [n for n in names if self.pipeline[n].get("stage", "test") == stage]:
                self.run_job(job, self.pipeline[job], stage)

    def run_job(self, job, definition, stage):
        assert "before_script" not in definition and "after_script" not in definition, "the test does not know a job's own before_script"
        earlier = self.pipeline["stages"][:self.pipeline["stages"].index(stage)]
        sources = definition.get("needs")
        if sources is None:
            sources = [n for n in self.jobs if self.pipeline[n].get("stage", "test") in earlier]
        if not all(all(s == 0 for s in self.jobs[n]) for n in sources):
            self.jobs[job] = []
            return
        count = definition.get("parallel", 1)
        assert isinstance(count, int), "the test knows parallel: N alone"
        self.jobs[job], self.artifacts[job] = [], []
        for index in range(1, count + 1):
            workspace = self.tmp / ("%s-%d" % (job, index))
            workspace.mkdir()
            make_checkout(workspace, self.failing)
            for source in sources:
                for folder in self.artifacts.get(source, []):
                    copy_into(folder, workspace)
            env = environment()
            env.update({"CI_NODE_TOTAL": str(count), "CI_JOB_NAME": job})
            if "parallel" in definition:
                env["CI_NODE_INDEX"] = str(index)
            script = "set -eo pipefail\n" + "\n".join(definition["script"])
            status = subprocess.run(["bash", "--noprofile", "--norc", "-c", script], cwd=workspace, env=env,
                                    timeout=120).returncode
            self.statuses[(job, index)] = status
            self.jobs[job].append(status)
            self.collect(job, definition.get("artifacts", {}), workspace, index, status)

    def collect(self, job, artifacts, workspace, index, status):
        when = artifacts.get("when", "on_success")
        if not (when == "always" or (when == "on_success") == (status == 0)):
            return
        store = self.tmp / "artifacts" / ("%s-%d" % (job, index))
        for path in artifacts.get("paths", []):
            source = workspace / path.rstrip("/")
            if source.exists():
                copy_into(source, store / path.rstrip("/"))
        self.artifacts[job].append(store)
        junit = artifacts.get("reports", {}).get("junit")
        if junit:
            report = workspace / junit
            assert report.is_file(), "%s's junit report %s was not written" % (job, junit)
            self.published.append((job, report))


# ---- the checks, for both ---------------------------------------------------------------

def check_shards(reports):
    """The shards' report.json files: one of each index, every item in one shard only."""
    counts = {r["shard"]["count"] for r in reports}
    assert len(counts) == 1 and counts.pop() == len(reports), [r["shard"] for r in reports]
    assert sorted(r["shard"]["index"] for r in reports) == list(range(1, len(reports) + 1))
    items = [item["path"] for r in reports for item in r["items"]]
    assert sorted(items) == sorted(PATHS), "every item in exactly one shard"


def check_merged(folder, failing):
    merged = json.loads((folder / "report.json").read_text())
    assert merged["shard"] == {"index": 1, "count": 1}
    assert merged["totals"]["items"] == len(PATHS)
    assert merged["totals"]["failed"] == (1 if failing else 0)
    assert merged["ok"] is (not failing)
    assert (folder / "index.html").is_file()
    if failing:
        assert [i["path"] for i in merged["items"] if i["status"] == "failed"] == [CHANGED]
        assert (folder / "images" / "diff" / (CHANGED + ".png")).is_file()


def load(name):
    with open(DOCS / name, encoding="utf-8") as f:
        return yaml.safe_load(f)


needs_host = pytest.mark.skipif(not HOST, reason="OVIMAR_HOST names no built ovimar")


@needs_host
@pytest.mark.parametrize("failing", [False, True], ids=["all-pass", "one-fails"])
def test_github_actions_workflow(tmp_path, failing):
    workflow = load("github-actions.yml")
    run = GitHubRun(workflow, tmp_path, failing)
    run.run()
    shards = len(workflow["jobs"]["compare"]["strategy"]["matrix"]["shard"])
    assert shards > 1
    # A failed item is the report job's verdict, never a compare job's.
    assert run.jobs["compare"] == ["success"] * shards, run.step_results
    assert run.jobs["report"] == ["failure" if failing else "success"], run.step_results
    check_shards([json.loads((run.artifacts["visual-shard-%d" % i] / "report.json").read_text())
                  for i in range(1, shards + 1)])
    # The merged report is kept and shown even when the merge reports a failure.
    check_merged(run.artifacts["visual-report"], failing)
    assert [job for job, _ in run.published] == ["report"]
    assert published_counts(run.published[0][1]) == (len(PATHS), 1 if failing else 0)


@needs_host
@pytest.mark.parametrize("failing", [False, True], ids=["all-pass", "one-fails"])
def test_gitlab_ci_pipeline(tmp_path, failing):
    pipeline = load("gitlab-ci.yml")
    run = GitLabRun(pipeline, tmp_path, failing)
    run.run()
    shards = pipeline["visual-compare"]["parallel"]
    assert shards > 1
    assert run.jobs["visual-compare"] == [0] * shards, run.statuses
    assert run.jobs["visual-report"] == [1 if failing else 0], run.statuses
    check_shards([json.loads((folder / "shards" / str(i) / "report.json").read_text())
                  for i, folder in enumerate(run.artifacts["visual-compare"], 1)])
    merged = run.artifacts["visual-report"][0] / "visual-report"
    check_merged(merged, failing)
    assert [job for job, _ in run.published] == ["visual-report"]
    assert published_counts(run.published[0][1]) == (len(PATHS), 1 if failing else 0)
    # GitLab resolves the attachment lines from the project folder: each names
    # an image inside the kept artifact.
    text = (merged / "junit.xml").read_text()
    attachments = re.findall(r"\[\[ATTACHMENT\|([^\]]+)\]\]", text)
    assert len(attachments) == (3 if failing else 0)
    for path in attachments:
        assert (run.artifacts["visual-report"][0] / path).is_file(), path
