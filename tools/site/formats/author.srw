[HeaderNumber]
1
[KeyOptions]
30
0
v700^a
30
0
v200^a
[HeaderFormat]
'<h3>',if p(v700^a) then &uf('+3H',v700^a) else '~~No author~~' fi,'</h3>'
