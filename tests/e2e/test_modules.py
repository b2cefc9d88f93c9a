"""How layout-host treats plugin modules that break the rules: each probe
variant breaks one, and the host must say clearly what is wrong in one line
on standard error, never crash, go on with the console, and end with a
non-zero status."""
import os
import unittest

from e2e_support import AudioCase, make_work_dir, probe, run_host


class ModuleCheckTests(AudioCase):
    def run_module(self, variant, script=("list", "time")):
        return run_host(make_work_dir("module"), list(script), plugin=probe(variant), output="none")

    def test_modules_that_cannot_be_used(self):
        # (variant, what the one error line must say)
        cases = [
            ("bad_sync", "sync value is 0x12345678, expected 0x04121994"),
            ("bad_version", "system version is 0x00000002, expected 0x00000003"),
            ("bad_machine", "machine is 0x00000200, expected 0x00000300"),
            ("refuses", "\"Probe\" refused activation with every MasterHandler version from 5 "
                        "to 1 (result 1)"),
            ("null_startup_result", "module startup failed"),
            ("no_server_table", "has no server table"),
            ("no_master", "no \"MasterHandler\" server could be activated"),
            ("no_descriptor", "exports no module descriptor _mod_descrip"),
            ("unresolved", "probe_function_nobody_defines"),
        ]
        for variant, message in cases:
            with self.subTest(variant=variant):
                run = self.run_module(variant, ["list", "time", "add", "list"])
                self.assertRun(run, 1)
                plugin_errors = [line for line in run.error_lines if "plugin " in line]
                self.assertGreaterEqual(len(plugin_errors), 1, run.describe())
                self.assertIn(message, plugin_errors[0], run.describe())
                self.assertIn(probe(variant), plugin_errors[0])
                # The console goes on: add fails on its line, nothing is listed.
                self.assertTrue(any(line.startswith("layout-host: line 3: ")
                                    for line in run.error_lines), run.describe())
                self.assertNotIn("probe 1 created", run.stdout)

    def test_refused_activation_runs_no_instance_but_shuts_the_module_down(self):
        run = self.run_module("refuses", ["list"])
        self.assertRun(run, 1)
        # Offered the newest version first, then each lower one while it refuses.
        self.assertEqual(run.lines, ["probe activation refused with version 5",
                                     "probe activation refused with version 4",
                                     "probe activation refused with version 3",
                                     "probe activation refused with version 2",
                                     "probe activation refused with version 1",
                                     "probe shutdown with its startup value"])

    def test_server_without_an_activation_function(self):
        run = self.run_module("null_activate", ["list"])
        self.assertRun(run, 1)
        self.assertIn("server \"Probe\" has no activation function", run.stderr)

    def test_missing_plugin_file(self):
        run = run_host(make_work_dir("module"), ["list", "quit"],
                       plugin=make_work_dir("module") + "/nothing-here.so", output="none")
        self.assertRun(run, 1)
        # The load, the first add, and list's note that nothing can make an instance.
        self.assertEqual(len(run.error_lines), 3, run.describe())
        self.assertIn("nothing-here.so: cannot be loaded", run.error_lines[0])
        self.assertEqual(run.error_lines[2], "layout-host: line 1: list: no instance exists, and "
                         "no plugin is loaded to make one")

    def test_a_plugin_path_that_is_no_regular_file_is_never_opened(self):
        # A FIFO with no writer would block the loader's open for good; the
        # run is under a watchdog.
        work = make_work_dir("module")
        fifo = os.path.join(work, "plugin.so")
        os.mkfifo(fifo)
        # (the --plugin path, what its error line says)
        cases = [(fifo, "is a named pipe (FIFO), not a regular file"),
                 (work, "is a directory, not a file"),
                 ("/dev/zero", "is a character device, not a regular file")]
        for path, problem in cases:
            with self.subTest(path=path):
                run = run_host(work, ["list", "quit"], plugin=path, output="none", timeout=20)
                self.assertRun(run, 1)
                self.assertEqual(run.error_lines[0],
                                 "layout-host: plugin %s: cannot be loaded: %s" % (path, problem))

    def test_a_plugin_named_without_a_folder_is_taken_from_the_current_one(self):
        import shutil
        work = make_work_dir("module")
        shutil.copy(probe("good"), work + "/here.so")
        run = run_host(work, ["list"], plugin="here.so", output="none")
        self.assertRun(run, 0)
        self.assertIn("1: Probe: probe 1", run.lines)

    def test_a_good_module_is_activated_with_version_4(self):
        run = self.run_module("good", ["list", "quit"])
        self.assertRun(run, 0)
        self.assertEqual(run.lines, ["probe activated with version 4", "probe 1 created",
                                     "1: Probe: probe 1", "probe 1 destroyed",
                                     "probe shutdown with its startup value"])
        self.assertEqual(run.stderr, "")

    def test_create_error_text_is_shown_and_the_instance_kept(self):
        run = self.run_module("create_error", ["list", "add", "list"])
        self.assertRun(run, 1)
        self.assertEqual(run.error_lines, [
            "layout-host: instance 1 was made with the error text: probe-fserr",
            "layout-host: line 2: instance 2 was made with the error text: probe-fserr"])
        self.assertIn("1: Probe: probe 1", run.lines)
        self.assertIn("2: Probe: probe 2", run.lines)

    def test_create_that_makes_nothing(self):
        run = self.run_module("create_null", ["list", "add", "time"])
        self.assertRun(run, 1)
        self.assertEqual(run.error_lines, [
            "layout-host: the plugin made no instance: Couldn't allocate instance data!",
            "layout-host: line 1: list: no instance exists; add makes one of Probe",
            "layout-host: line 2: the plugin made no instance: Couldn't allocate instance data!",
            "layout-host: line 3: time: no instance exists, so no report comes; add makes one "
            "of Probe"])
        self.assertEqual(run.lines, ["probe activated with version 4",
                                     "probe shutdown with its startup value"])

    def test_activation_without_create_function(self):
        run = self.run_module("null_create", ["list"])
        self.assertRun(run, 1)
        self.assertIn("server \"Probe\" has no create function", run.stderr)

    def test_missing_description_and_event_functions(self):
        run = self.run_module("null_fields", ["list", "time", "exec anything", "send 2 x.wav",
                                              "list"])
        self.assertRun(run, 0)
        self.assertEqual(run.lines, ["probe activated with version 4", "probe 1 created",
                                     "1: Probe: (no description function)",
                                     "probe 1 heard 2 \"x.wav\" 0",
                                     "1: Probe: (no description function)",
                                     "probe 1 destroyed", "probe shutdown with its startup value"])

    def test_instance_left_attached_after_destroy_is_detached_by_the_host(self):
        run = self.run_module("forgets_detach", ["send 9", "remove", "send 9", "add", "send 9"])
        self.assertRun(run, 1)
        self.assertNotIn("FAULT", run.stdout)
        self.assertEqual([line for line in run.lines if "heard" in line],
                         ["probe 1 heard 9 \"\" 0", "probe 2 heard 9 \"\" 0"])
        self.assertIn("line 2: instance 1 was still attached to the ring after it was destroyed",
                      run.stderr)


if __name__ == "__main__":
    unittest.main()
