[HeaderNumber]
1
[KeyOptions]
4
0
v210^d
30
0
v200^a
[HeaderFormat]
'<h3>',if p(v210^d) then &uf('+3H',v210^d) else '~~No year~~' fi,'</h3>'
