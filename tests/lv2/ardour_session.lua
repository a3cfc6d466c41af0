-- Run by ardour_session.sh in Ardour's headless Lua session tool: a new
-- session on the dummy audio backend, one stereo track with Fernquill (LV2)
-- inserted, its controls as Ardour sees them, one control set and read back,
-- and the session saved. Prints one "control" line per control port.
local dir, uri = arg[1], arg[2]
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
local s = create_session(dir, "fernquill", 48000)
assert(s, "cannot create a session in " .. dir)
local tracks = s:new_audio_track(2, 2, nil, 1, "Mix", ARDOUR.PresentationInfo.max_order,
                                 ARDOUR.TrackMode.Normal, true)
local p = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "Ardour cannot instantiate " .. uri)
assert(tracks:front():add_processor_by_index(p, 0, nil, true), "cannot insert the plug-in")
local plug = p:to_insert():plugin(0)
print("plugin", plug:name())
for i = 0, plug:parameter_count() - 1 do
  if plug:parameter_is_control(i) and plug:parameter_is_input(i) then
    local _, d = plug:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
    print(string.format("control %s %g %g %.9g", plug:parameter_label(i), d[2].lower, d[2].upper, d[2].normal))
  end
end
ARDOUR.LuaAPI.set_processor_param(p, 0, 0.4)
print(string.format("set %.9g", ARDOUR.LuaAPI.get_processor_param(p, 0, true)))
s:save_state("", false, false, false, false, false)
close_session()
