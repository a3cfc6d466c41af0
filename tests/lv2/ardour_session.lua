-- Run by the LV2 host tests in Ardour's headless Lua session tool: a new
-- session on the dummy audio backend with one stereo track, Ardour's own
-- sine generator (SinGen) first on it and Fernquill (LV2) after it. Prints
-- the plug-in's controls as Ardour sees them, sets Input to 0.4, reads it
-- back and saves the session.
local dir, name, uri = arg[1], arg[2], arg[3]
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
local s = create_session(dir, name, 48000)
assert(s, "cannot create a session in " .. dir)
local tracks = s:new_audio_track(2, 2, nil, 1, "Mix", ARDOUR.PresentationInfo.max_order,
                                 ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
local gen = ARDOUR.LuaAPI.new_luaproc(s, "SinGen")
assert(not gen:isnil(), "Ardour's SinGen is missing")
assert(track:add_processor_by_index(gen, 0, nil, true), "cannot insert SinGen")
local p = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "Ardour cannot instantiate " .. uri)
assert(track:add_processor_by_index(p, 1, nil, true), "cannot insert the plug-in")
local plug = p:to_insert():plugin(0)
print("plugin " .. plug:name())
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
