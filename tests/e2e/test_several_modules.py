"""layout-host with several plugin modules: each --plugin loads one more, in
that order; every "MasterHandler" server of every module is activated; at
start each server gets its instances in load order; `add SERVER` picks the
server; `quit` destroys the instances newest first and unloads the modules
last loaded first; errors name the module; and the manual clock keeps time
whichever module brought the sound library in."""
import unittest

from e2e_support import (AudioCase, Fixtures, PLUGIN, make_work_dir, probe, require_plugin,
                         run_host)


def modules_args(*paths):
    args = []
    for path in paths:
        args += ["--plugin", path]
    return args


class SeveralModuleTests(AudioCase):
    def run_modules(self, paths, script, status=0, instances=None, output="none"):
        # Every module is named with --plugin; the sanitized host runs
        # whenever a probe is among them.
        run = run_host(make_work_dir("modules"), list(script), plugin=paths[0],
                       instances=instances, args=modules_args(*paths[1:]), output=output)
        self.assertRun(run, status)
        return run

    def test_modules_load_in_order_and_quit_undoes_it_in_reverse(self):
        run = self.run_modules([probe("good"), probe("other")], ["list", "quit"])
        self.assertEqual(run.lines, [
            "probe activated with version 4", "other activated with version 4",
            "probe 1 created", "other 1 created",
            "1: Probe: probe 1", "2: Other: other 1",
            "other 1 destroyed", "probe 1 destroyed",
            "other shutdown with its startup value", "probe shutdown with its startup value"])
        self.assertEqual(run.stderr, "")

    def test_instances_option_makes_that_many_of_each_server(self):
        run = self.run_modules([probe("other"), probe("good")], ["list"], instances=2)
        self.assertEqual([line for line in run.lines if line[0].isdigit()], [
            "1: Other: other 1", "2: Other: other 2", "3: Probe: probe 1", "4: Probe: probe 2"])

    def test_every_master_handler_of_a_module_is_activated(self):
        run = self.run_modules([probe("two_servers")], ["list", "add ProbeTwo", "list"])
        self.assertEqual(run.lines.count("probe activated with version 4"), 2)
        self.assertEqual([line for line in run.lines if line[0].isdigit()], [
            "1: Probe: probe 1", "2: ProbeTwo: probe 2",
            "1: Probe: probe 1", "2: ProbeTwo: probe 2", "3: ProbeTwo: probe 3"])

    def test_add_makes_an_instance_of_the_server_named_or_of_the_first(self):
        run = self.run_modules([probe("good"), probe("other")],
                               ["remove", "remove", "add Other", "add", "list", "add Nobody",
                                "list"], status=1)
        self.assertEqual([line for line in run.lines if line[0].isdigit()], [
            "1: Other: other 2", "2: Probe: probe 2",
            "1: Other: other 2", "2: Probe: probe 2"])
        self.assertEqual(run.error_lines, [
            'layout-host: line 6: add: no loaded server is named "Nobody" '
            '(servers: Probe, Other)'])

    def test_a_ring_message_reaches_the_instances_of_every_module(self):
        run = self.run_modules([probe("good"), probe("other")], ["send 9 hello 3", "time"])
        self.assertIn('probe 1 heard 9 "hello" 3', run.lines)
        self.assertIn('other 1 heard 9 "hello" 3', run.lines)
        # Each module's instance answers the command; the host's peer hears
        # both reports, in instance order.
        self.assertEqual(run.times, [10, 10])

    def test_a_module_that_cannot_be_used_is_named_and_the_others_run_on(self):
        # (the broken module, what its one error line says)
        cases = [("bad_sync", "sync value is 0x12345678"),
                 ("refuses", "refused activation with every MasterHandler version"),
                 ("no_descriptor", "exports no module descriptor _mod_descrip")]
        for variant, message in cases:
            with self.subTest(variant=variant):
                run = self.run_modules([probe("other"), probe(variant)], ["list"], status=1)
                plugin_errors = [line for line in run.error_lines if message in line]
                self.assertEqual(len(plugin_errors), 1, run.describe())
                self.assertIn("plugin " + probe(variant) + ": ", plugin_errors[0])
                self.assertIn("1: Other: other 1", run.lines)

    def test_instance_errors_name_the_server_and_its_module(self):
        run = self.run_modules([probe("other"), probe("create_error")], ["list"], status=1)
        self.assertEqual(run.error_lines, [
            'layout-host: instance 2 (server "Probe" of plugin %s) was made with the error '
            'text: probe-fserr' % probe("create_error")])

    def test_the_manual_clock_runs_whichever_module_is_loaded_first(self):
        # The probe is not linked against the sound library; the plugin,
        # loaded after it, brings the library in. `wait` must still pass
        # playback time exactly.
        require_plugin(self)
        notes = Fixtures.notes(seconds=10)
        run = self.run_modules([probe("other"), PLUGIN],
                               ["load " + notes, "wait 1500", "time", "list"], output="wav")
        self.assertEqual(run.times, [10, 150])
        self.assertIn("2: QV_SndHub: " + notes, run.lines)
        self.assertFileSecond(run, 1100, 1400, 1)

    def test_orders_before_an_instance_of_the_plugin_reach_nobody(self):
        require_plugin(self)
        notes = Fixtures.notes(seconds=10)
        run = self.run_modules([probe("other"), PLUGIN],
                               ["remove", "load " + notes, "wait 500", "time", "add QV_SndHub",
                                "wait 500", "time", "list"], output="wav")
        self.assertEqual(run.times, [10, 10, 0])
        self.assertIn("2: QV_SndHub: INIT", run.lines)
        # The peer hears the load; the host says that the plugin does not.
        self.assertEqual(run.error_lines, [
            "layout-host: line 2: load: no instance of QV_SndHub exists, so the plugin does not "
            "hear the order; add QV_SndHub makes one"])


if __name__ == "__main__":
    unittest.main()
