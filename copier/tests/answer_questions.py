#!/usr/bin/env python3
"""Someone at clcmd's terminal: runs `clcmd ... --ask`, reads its questions from stderr and
answers them as the rules say, doing what a user does first (inserting discs through vdrive).

usage: answer_questions.py RULES.json CLCMD ARGS...

RULES.json: a list of {"when": "text in the question", "run": [[argv], ...], "answer": "OK"};
the first rule whose text is in the question counts. A question no rule knows ends the answers
(clcmd then answers it and every later one as nobody there would). clcmd's output is passed on,
the exit code is clcmd's.
"""
import json
import subprocess
import sys


def main():
    rules = json.load(open(sys.argv[1]))
    proc = subprocess.Popen(sys.argv[2:], stdin=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
    answering = True
    for line in proc.stderr:
        sys.stderr.write(line)
        sys.stderr.flush()
        if not answering or not line.rstrip().endswith("]?"):
            continue
        rule = next((r for r in rules if r["when"] in line), None)
        if rule is None:
            sys.stderr.write("answer_questions: no rule for this question\n")
            proc.stdin.close()
            answering = False
            continue
        for argv in rule.get("run", []):
            done = subprocess.run(argv, capture_output=True, text=True)
            if done.returncode != 0:
                sys.stderr.write("answer_questions: %s failed: %s\n" % (argv, done.stderr))
        proc.stdin.write(rule["answer"] + "\n")
        proc.stdin.flush()
    if answering:
        proc.stdin.close()
    sys.exit(proc.wait())


if __name__ == "__main__":
    main()
