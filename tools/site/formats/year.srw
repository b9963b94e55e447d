[HeaderNumber]
1
[KeyOptions]
4
0
&uf('Av210^d#1')
30
0
v200^a
[HeaderFormat]
'<h3>',if p(v210^d) then &uf('+3H',&uf('Av210^d#1')) else '~~No year~~' fi,'</h3>'
