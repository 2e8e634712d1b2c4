#!/usr/bin/env python3
"""Writes a node configuration of a given size to standard output: one device
with SENDERS video senders, each with a source and a flow of its own, and
RECEIVERS audio receivers, all on the loopback interface; Node API on port
8080, DNS-SD off. Resource names: "sender<i>", "receiver<i>" (from 0).

    bench/node_config.py SENDERS RECEIVERS > node.json
"""
import json
import sys


def multicast(prefix, i):
    return f"{prefix}.{i // 250 % 256}.{i % 250 + 1}"


def config(senders, receivers):
    resources = {
        "device0": {"type": "device", "label": "bench device", "tags": {},
                    "controls": [{"type": "connection_manager"}]},
    }
    names = ["device0"]
    for i in range(senders):
        resources[f"source{i}"] = {"type": "source", "parent": "device0", "label": f"Source {i}",
                                   "format": "urn:x-nmos:format:video"}
        resources[f"flow{i}"] = {"type": "flow", "parent": f"source{i}", "label": f"Flow {i}",
                                 "media_type": "video/raw", "frame_width": 1920, "frame_height": 1080,
                                 "frame_rate": "59.94", "interlace_mode": "progressive", "colorspace": "YCR422",
                                 "colorimetry": "BT709", "transfer_characteristics": "SDR", "bit_depth": 10,
                                 "ipmx": False}
        resources[f"sender{i}"] = {"type": "sender", "parent": f"flow{i}", "label": f"Sender {i}",
                                   "resource_id": f"tx-{i}", "packing_mode": "GPM", "transfer_profile": "2110TPN",
                                   "interface_bindings": ["lo"], "destination_ip": [multicast("239.10", i)],
                                   "source_port": [5004], "destination_port": [5004], "rtp_payload": [96]}
        names += [f"source{i}", f"flow{i}", f"sender{i}"]
    for i in range(receivers):
        resources[f"receiver{i}"] = {"type": "receiver", "parent": "device0", "label": f"Receiver {i}",
                                     "resource_id": f"rx-{i}", "sample_mode": "L24", "interface_bindings": ["lo"],
                                     "multicast_ip": [multicast("239.20", i)], "destination_port": [5006],
                                     "rtp_payload": [97]}
        names.append(f"receiver{i}")
    return {
        "node": {"node_type": "bench", "node_type_resources": {"bench": names}, "resources": resources,
                 "label": "bench node", "tags": {}, "host_name": "bench", "node_port": 8080, "secure": False,
                 "use_deterministic_uuids": False},
        "hw-interface": {"control_interfaces": ["lo"]},
        "dns-sd": {"enable_unicast": False, "enable_multicast": False},
    }


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    json.dump(config(int(sys.argv[1]), int(sys.argv[2])), sys.stdout, indent=4)
    sys.stdout.write("\n")
