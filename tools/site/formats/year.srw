[HeaderNumber]
1
[KeyOptions]
4
0
&uf('Av210^d#1')
30
0
&uf('+7W30#',&uf('+9I|',&uf('+3D%C2%88'),'|||',&uf('+9I|',&uf('+3D%C2%89'),'|||',&uf('G0',&uf('+3D%C2%88'),v200^a),&uf('GC',&uf('+3D%C2%89'),v200^a)))),if &uf('+961.1#',&uf('+7R30,1')) = ' ' then &uf('+7W30#',&uf('+961*1#',&uf('+7R30,1'))) fi,&uf('+7R30,1')
[HeaderFormat]
'<h3>',if p(v210^d) then &uf('+3H',&uf('Av210^d#1')) else '~~No year~~' fi,'</h3>'
