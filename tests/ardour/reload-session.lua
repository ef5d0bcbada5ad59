-- Opens a saved session in a fresh process, as a user reopening the project does, prints the
-- PITCH that Orvo shows to the host ("ORVO-PITCH <semitones>") and saves it again, so that the
-- export renders what the restored plug-in gave back.
--
-- Settings come from the environment: ORVO_SESSION_DIR, ORVO_SESSION_NAME, ORVO_RATE.

local dir = assert (os.getenv ("ORVO_SESSION_DIR"))
local name = assert (os.getenv ("ORVO_SESSION_NAME"))

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")
backend:set_device_name ("Silence")
backend:set_sample_rate (tonumber (assert (os.getenv ("ORVO_RATE"))))
assert (AudioEngine:start (false) == 0, "engine does not start")
assert (load_session (dir, name), "session does not load")

local track = Session:route_by_name ("Voice")
assert (not track:isnil (), "no track")
local processor = track:nth_plugin (0)
if not processor:isnil () then
	local insert = processor:to_insert ()
	local p = insert:plugin (0)
	for i = 0, p:parameter_count () - 1 do
		if p:parameter_label (i) == "Pitch" then
			local value = ARDOUR.LuaAPI.get_processor_param (processor, i, true)
			local lv2 = insert:type () == ARDOUR.PluginType.LV2
			print (string.format ("ORVO-PITCH %.3f", lv2 and value or value * 24 - 12))
		end
	end
end

Session:save_state ("", false, false, false, false, false)
close_session ()
print ("ORVO-SESSION-RELOADED")
