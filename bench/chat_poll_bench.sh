#!/usr/bin/env bash
# Chat load against the whole vornserver program: N simulated chat clients
# (separate accounts and sessions) poll "/get_new_message" of the public
# chat every two seconds, as the chat page does, for a given time; one
# client in ten also posts a message with every poll. Each request is a new
# connection (the server speaks HTTP/1.0). Prints the number of polls, the
# failures (any answer other than 200 with a JSON object, or none) and the
# latency percentiles of the polls.
#
#   bench/chat_poll_bench.sh [build folder] [clients] [seconds]
set -euo pipefail

BUILD=${1:-build}
CLIENTS=${2:-50}
DURATION=${3:-60}
SERVER_BIN="$BUILD/vornserver"
[ -x "$SERVER_BIN" ] || { echo "chat_poll_bench: build $SERVER_BIN first" >&2; exit 2; }
command -v python3 >/dev/null || { echo "chat_poll_bench: python3 is missing" >&2; exit 2; }

WORK=$(mktemp -d /tmp/vorn-chat-bench-XXXXXX)
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill -TERM "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK"/{web,templates,database,log,upload,files}
mkdir -m 0700 "$WORK/pipe"
cp "$SERVER_BIN" "$WORK/vornserver"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
PASSWORD="bench-$RANDOM"
DIGEST=$(printf '%s' "$PASSWORD" | md5sum | cut -d' ' -f1)
printf '<CONFIG>\r\n\t<SERVER>\r\n\t\t<PORT>%s</PORT>\r\n\t\t<ADMIN_DIGEST>%s</ADMIN_DIGEST>\r\n\t</SERVER>\r\n</CONFIG>\r\n' \
  "$PORT" "$DIGEST" > "$WORK/config.xml"
(cd "$WORK" && ./vornserver) &
SERVER_PID=$!

python3 - "$PORT" "$PASSWORD" "$CLIENTS" "$DURATION" <<'PY'
import http.client, json, sys, threading, time, urllib.parse

port, password, clients, duration = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
POLL_S = 2.0

def request(method, url, session=None, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {}
    if session:
        headers["Cookie"] = "SESSIONID=" + session
    if body is not None:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    conn.request(method, url, body=body, headers=headers)
    reply = conn.getresponse()
    data = reply.read().decode("utf-8")
    conn.close()
    return reply.status, data

def login(name, pw):
    status, sid = request("POST", "/login", body=urllib.parse.urlencode({"username": name, "password": pw}))
    assert status == 200, (name, status)
    return sid

for _ in range(200):
    try:
        request("GET", "/version")
        break
    except OSError:
        time.sleep(0.1)
admin = login("admin", password)
sessions = []
for i in range(clients):
    name = "chat%03d" % i
    status, text = request("GET", "/add_user?username=" + name + "&password=chat-Pass1", admin)
    assert text.startswith(">"), text
    sessions.append(login(name, "chat-Pass1"))

latencies, failures, posts = [], [0], [0]
lock = threading.Lock()
start = time.monotonic() + 0.5

def client(index):
    last_message, last_state = "0", "0"
    time.sleep(0.5 + POLL_S * index / clients)  # spread the polls evenly
    while time.monotonic() - start < duration:
        began = time.monotonic()
        try:
            if index % 10 == 0:
                request("POST", "/send_message", sessions[index],
                        urllib.parse.urlencode({"group": "public", "content": "<p>message %d</p>" % index}))
                with lock:
                    posts[0] += 1
            t0 = time.monotonic()
            status, text = request("GET", "/get_new_message?group=public&last_message=%s&last_state=%s"
                                   % (last_message, last_state), sessions[index])
            elapsed = time.monotonic() - t0
            answer = json.loads(text) if status == 200 else None
            with lock:
                if not isinstance(answer, dict):
                    failures[0] += 1
                else:
                    latencies.append(elapsed)
            if isinstance(answer, dict):
                last_message = answer.get("last_message", last_message)
                last_state = answer.get("last_state", last_state)
        except Exception:
            with lock:
                failures[0] += 1
        time.sleep(max(0.0, POLL_S - (time.monotonic() - began)))

threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
for t in threads:
    t.start()
for t in threads:
    t.join()
latencies.sort()
def pct(p):
    return latencies[min(len(latencies) - 1, int(p / 100.0 * len(latencies)))] * 1000 if latencies else float("nan")
print("| %d clients, %ds | polls answered %d | failed %d | posts %d | p50 %.2f ms | p99 %.2f ms | max %.2f ms |"
      % (clients, duration, len(latencies), failures[0], posts[0], pct(50), pct(99),
         latencies[-1] * 1000 if latencies else float("nan")))
sys.exit(1 if failures[0] else 0)
PY
