-- Natives with broken arguments; the harness adds its own burst chosen by these bytes.
local v = VecAdd(Vec(0/0, 1/0, 2^31), {pos = 1})
local q = QuatSlerp(Quat(0, 0, 0, 0), nil, 1/0)
SetValue(string.rep('x', 1000), 0/0, 'bounce', -1)
FindEntities(string.rep('t', 100000), true, 'BODY')
Delete(2^31)
InputDown(nil)
GetTranslatedStringByKey('loc@')
HasFile('MOD/../../etc/passwd')
