"""The host's communication ring and command events, seen from inside a
plugin: the probe module prints what reaches it, and acts on the ring from
inside its callbacks (see probe_module.c for its codes)."""
import unittest

from e2e_support import AudioCase, make_work_dir, probe, run_host


def heard(lines):
    """The probe's lines about ring deliveries and its actions on the ring."""
    return [line for line in lines if line.startswith("probe ") and
            (" heard " in line or " detached " in line or " attached " in line)]


class RingDeliveryTests(AudioCase):
    def run_probe(self, script, instances):
        run = run_host(make_work_dir("ring"), script, plugin=probe("good"), instances=instances,
                       output="none")
        self.assertRun(run, 0)
        self.assertNotIn("FAULT", run.stdout)
        return run

    def test_delivery_rules(self):
        # (instances, script, what the probes hear, in order)
        cases = {
            "every client in attach order": (3, ["send 7"], [
                'probe 1 heard 7 "" 0', 'probe 2 heard 7 "" 0', 'probe 3 heard 7 "" 0']),
            "detach of a later client during delivery": (3, ['send 102 "" 2', "send 7"], [
                'probe 1 heard 102 "" 2', "probe 1 detached 2", 'probe 3 heard 102 "" 2',
                'probe 1 heard 7 "" 0', 'probe 3 heard 7 "" 0']),
            "detach of an earlier client during delivery": (3, ['send 102 "" 1', "send 7"], [
                'probe 1 heard 102 "" 1', "probe 1 detached 1", 'probe 2 heard 102 "" 1',
                'probe 3 heard 102 "" 1', 'probe 2 heard 7 "" 0', 'probe 3 heard 7 "" 0']),
            "a client detaching itself during delivery": (3, ['send 101 "" 2', "send 7"], [
                'probe 1 heard 101 "" 2', 'probe 2 heard 101 "" 2', "probe 2 detached itself",
                'probe 3 heard 101 "" 2', 'probe 1 heard 7 "" 0', 'probe 3 heard 7 "" 0']),
            "attach during delivery hears only later messages": (2, ["send 103", "send 7"], [
                'probe 1 heard 103 "" 0', "probe 1 attached late", 'probe 2 heard 103 "" 0',
                'probe 1 heard 7 "" 0', 'probe 2 heard 7 "" 0', "probe late heard 7"]),
            "a message sent during delivery is delivered at once": (2, ["send 104"], [
                'probe 1 heard 104 "" 0', 'probe 1 heard 105 "nested" 0',
                'probe 2 heard 105 "nested" 0', 'probe 2 heard 104 "" 0']),
            "attaching again keeps one place": (2, ["send 106", "send 7"], [
                'probe 1 heard 106 "" 0', "probe 1 attached itself again", 'probe 2 heard 106 "" 0',
                'probe 1 heard 7 "" 0', 'probe 2 heard 7 "" 0']),
            "a removed instance hears nothing": (3, ["remove 2", "send 7"], [
                'probe 1 heard 7 "" 0', 'probe 3 heard 7 "" 0']),
        }
        for name, (instances, script, expected) in cases.items():
            with self.subTest(name):
                run = self.run_probe(script, instances)
                self.assertEqual(heard(run.lines), expected, run.describe())

    def test_order_records_carry_text_and_value(self):
        run = self.run_probe(['send 42 "two words" -7', "send 2 /tmp/x.wav 5", "send -1", "send 0",
                              'send 300 "" 2147483647', "send 2 " + "p" * 79], 1)
        self.assertEqual(heard(run.lines), [
            'probe 1 heard 42 "two words" -7', 'probe 1 heard 2 "/tmp/x.wav" 5',
            'probe 1 heard -1 "" 0', 'probe 1 heard 0 "" 0', 'probe 1 heard 300 "" 2147483647',
            'probe 1 heard 2 "%s" 0' % ("p" * 79)])

    def test_only_the_ring_service_can_be_looked_up(self):
        run = self.run_probe(["exec probe-lookup"], 1)
        self.assertEqual([line for line in run.lines if line.startswith("probe lookup")], [
            'probe lookup "LW Communication Ring" -> found',
            'probe lookup "lw communication ring" -> null',
            'probe lookup "Bogus Service" -> null',
            'probe lookup "" -> null',
            "probe lookup null -> null"])

    def test_commands_reach_every_instance_in_order(self):
        run = self.run_probe(["exec hello  world ", "time"], 2)
        self.assertEqual([line for line in run.lines if " command " in line or "Time" in line], [
            'probe 1 command "hello  world "', 'probe 2 command "hello  world "',
            'probe 1 command "ItemColor 1"', "Time 10",
            'probe 2 command "ItemColor 1"', "Time 20"])

    def test_the_peer_prints_every_report_it_hears(self):
        run = self.run_probe(["send 255 Time 42", 'send 255 "" -3', "send 255 time 5",
                              "send 254 Time 1"], 1)
        self.assertEqual([line for line in run.lines if not line.startswith("probe")],
                         ["Time 42", 'Time -3 (a report named "")',
                          'Time 5 (a report named "time")'])


if __name__ == "__main__":
    unittest.main()
