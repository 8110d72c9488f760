#!/usr/bin/env python3
# An event plug-in in Python with nothing but the standard library: the
# protocol needs no SDK. Hooks with TipoEvento "echo" reply with the event
# document; "fail" fails with the document as the message.
import base64
import json
import os
import sys
import threading

if os.environ.get("EVENT_PLUGIN") != "ZSP":
    sys.stderr.write("solo lo inicia zurtsync\n")
    sys.exit(1)

channel = sys.stdout
sys.stdout = sys.stderr  # stray prints go to the host's log
write_lock = threading.Lock()


def answer(msg_id, result=None, error=None):
    response = {"jsonrpc": "2.0", "id": msg_id}
    if error is None:
        response["result"] = base64.b64encode(result).decode()
    else:
        response["error"] = {"code": -32000, "message": error}
    with write_lock:
        channel.write(json.dumps(response) + "\n")
        channel.flush()


def serve(request):
    method, params = request["method"], request.get("params")
    if method in ("Plugin.SetConfigActivex", "Plugin.SetConfigMySQL"):
        return answer(request["id"], b"python ok")
    event = base64.b64decode(params["Evento"])
    if params["TipoEvento"] == "fail":
        return answer(request["id"], error=event.decode())
    print("python recibio", method)
    answer(request["id"], event)


channel.write("1|2|stdio|-|jsonrpc\n")
channel.flush()
for line in sys.stdin:
    threading.Thread(target=serve, args=(json.loads(line),)).start()
